// Pins the calling thread, and the threads it starts meanwhile, to the first core it may use,
// for as long as the record lives: workers that seldom get a core of their own.
#pragma once

#include <gtest/gtest.h>

#include <sched.h>

class OneCore {
public:
    OneCore()
    {
        EXPECT_EQ(sched_getaffinity(0, sizeof saved_, &saved_), 0);
        int first = 0;
        while (first < CPU_SETSIZE - 1 && !CPU_ISSET(first, &saved_))
            ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    }
    ~OneCore() { EXPECT_EQ(sched_setaffinity(0, sizeof saved_, &saved_), 0); }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;

    // The cores allowed before.
    int coresBefore() const { return CPU_COUNT(&saved_); }

private:
    cpu_set_t saved_;
};
