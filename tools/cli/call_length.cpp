#include "call_length.h"

#include <algorithm>

namespace {

std::uint32_t WordsIn(double wordsPerSecond, double seconds)
{
    return static_cast<std::uint32_t>(
        std::max(static_cast<double>(CallCost::FEWEST), wordsPerSecond * seconds));
}

} // namespace

void CallCost::Took(std::uint32_t words, double seconds)
{
    if (words >= 2 * n_ || 2 * words <= n_) {
        lastN_ = n_;
        lastSeconds_ = seconds_;
    }
    n_ = words;
    seconds_ = seconds;
}

std::uint32_t CallCost::Next() const
{
    if (n_ == 0 || seconds_ <= 0)
        return WordsIn(limit_, FIRST);
    const double rate = std::min(limit_, n_ / seconds_);
    if (!pipelined_)
        return WordsIn(rate, SLICE);
    double ends = seconds_ - n_ / limit_;
    if (lastN_ != 0) {
        const double perWord = (seconds_ - lastSeconds_) / (n_ - static_cast<double>(lastN_));
        ends = std::min(ends, seconds_ - n_ * perWord);
    }
    return WordsIn(rate, std::clamp(std::max(ends, 0.0) / ENDS_SHARE, SLICE, LONGEST));
}
