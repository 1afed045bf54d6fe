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

// Whether a span of wall-clock time took `seconds`: never less (but for a
// clock tick), and no more than `late` over, which by default allows for a
// loaded two-core machine; a test whose wrong outcome is only a little
// longer passes a tighter `late`.
inline ::testing::AssertionResult Took(double seconds, double took, double late = 1.5)
{
    if (took >= seconds - 0.02 && took < seconds + late)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "took " << took << " s, not " << seconds << " s (to " << late << " s more)";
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
