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

// The second thread needs a core of its own: the caller counts among the runnable.
TEST(HelperThread, ACoreIsIdleWhenTheRunnableAreFewerThanTheProcessors) {
    const struct {
        const char* loadavg;
        long processors;
        bool idle;
    } cases[] = {
        {"0.52 0.31 0.20 1/143 4711\n", 2, true},
        {"1.98 1.50 0.90 2/150 4712\n", 2, false},
        {"3.10 2.00 1.00 5/150 4712\n", 4, false},
        {"3.10 2.00 1.00 5/150 4712\n", 8, true},
        {"12.00 11.00 10.00 13/900 1\n", 16, true},
        {"1.0 1.0 1.0 9/", 2, false},
        // Other forms tell nothing: the thread is taken, as before.
        {"", 2, true},
        {"0.52 0.31 0.20", 2, true},
        {"0.52 0.31 0.20 x/143 4711", 2, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunnableBelow(c.loadavg, c.processors), c.idle) << c.loadavg;
    }
}

}  // namespace
