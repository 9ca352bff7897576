/*
 * Runs one function on a pthread: Start stores it before creating the thread, Run calls it through
 * the object, and Join permits another Start.
 */
#include "ztrn/side_thread.h"

bool SideThread::Start(Fn fn, void* arg) {
    if (running_) return false;
    fn_ = fn;
    arg_ = arg;
    running_ = pthread_create(&thread_, nullptr, Run, this) == 0;
    return running_;
}

void SideThread::Join() {
    if (!running_) return;
    pthread_join(thread_, nullptr);
    running_ = false;
}

void* SideThread::Run(void* self) {
    SideThread* side = static_cast<SideThread*>(self);
    side->fn_(side->arg_);
    return nullptr;
}
