#pragma once
// How many times slower than the optimised build a test program runs: the
// sanitizer build's timing bounds widen their margins by it, so a bound still
// tells a fault (a wait repeated per file) from the sanitizer's own cost.
namespace hzn::testkit {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr int SLOW = 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr int SLOW = 3;
#else
inline constexpr int SLOW = 1;
#endif
#else
inline constexpr int SLOW = 1;
#endif

}  // namespace hzn::testkit
