// The helper thread runs each job handed to it once, in order, and Wait sees its end.
#include "machinery/helper_thread.h"

#include <gtest/gtest.h>

namespace {

struct Tally {
    int jobs = 0;
    int last = -1;
    bool inOrder = true;
};

struct Job {
    Tally* tally;
    int number;
};

void Count(void* arg) {
    const Job& job = *static_cast<const Job*>(arg);
    job.tally->inOrder = job.tally->inOrder && job.number == job.tally->last + 1;
    job.tally->last = job.number;
    ++job.tally->jobs;
}

TEST(HelperThread, RunsEachJobOnceInOrder) {
    HelperThread helper;
    ASSERT_TRUE(helper.Start());
    Tally tally;
    Job jobs[2];
    for (int n = 0; n < 2000; ++n) {
        // Each job's argument is reused two jobs later: Post waits for the job before.
        jobs[n % 2] = {&tally, n};
        helper.Post(Count, &jobs[n % 2]);
        if (n % 500 == 0) helper.Wait();
    }
    helper.Wait();
    EXPECT_EQ(tally.jobs, 2000);
    EXPECT_TRUE(tally.inOrder);
    helper.Stop();
    helper.Stop();
    EXPECT_FALSE(helper.Running());
}

TEST(HelperThread, StopsWithoutAJob) {
    HelperThread helper;
    ASSERT_TRUE(helper.Start());
    helper.Stop();
    EXPECT_FALSE(helper.Running());
    helper.Wait();  // nothing to wait for
}

}  // namespace
