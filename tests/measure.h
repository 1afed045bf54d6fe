// What tests measure: time, this thread's CPU time, and what a call printed.
#ifndef UARTMEM_TESTS_MEASURE_H
#define UARTMEM_TESTS_MEASURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <time.h>

inline double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double ThreadCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// What f printed on standard output.
template <typename F> std::string Printed(F f)
{
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
}

#endif
