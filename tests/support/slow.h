#pragma once
// How many times slower than the optimised build a test program runs: the
// sanitizer build (a debug build under AddressSanitizer, about ten times
// slower) widens its timing bounds by it.  The optimised build keeps the
// tight bounds that tell a fault (a wait repeated per file, a stretch left
// unpainted) from the machine's own pace.
namespace hzn::testkit {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr int SLOW = 10;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr int SLOW = 10;
#else
inline constexpr int SLOW = 1;
#endif
#else
inline constexpr int SLOW = 1;
#endif

}  // namespace hzn::testkit
