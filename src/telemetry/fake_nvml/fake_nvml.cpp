// A stand-in for the NVIDIA management library with scripted answers, for tests only.
// fakeNvmlScript(name) picks the scenario; fakeNvmlCalls(name) counts calls by function.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

namespace {

struct memV1 {
  std::uint64_t total, free, used;
};
// The caller fills in version before the call; the other fields are answers.
struct memV2 {
  std::uint32_t version;
  std::uint64_t total, reserved, free, used;
};
struct util {
  std::uint32_t gpu, memory;
};

std::string scenario = "normal";
std::map<std::string, int> calls;
// Only the address is handed out: the calls that take a handle ignore it, so its value means
// nothing.
int device = 1;  // the handle's target

bool is(const char* s) {
  return scenario == s;
}
constexpr std::uint64_t gib = 1ull << 30;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void fakeNvmlScript(const char* name) {
  // Counts gathered under the earlier scenario stay, and fakeNvmlReset in turn leaves the scenario
  // as it is.
  scenario = name;
}
__attribute__((visibility("default"))) int fakeNvmlCalls(const char* name) {
  // A name not seen yet gives 0. The name, temperature, power, clock and fan functions keep no
  // count, so they give 0 even after being called.
  return calls[name];
}
__attribute__((visibility("default"))) void fakeNvmlReset() {
  calls.clear();
}

__attribute__((visibility("default"))) int nvmlInit_v2() {
  ++calls["nvmlInit_v2"];
  return is("initFail") ? 1 : 0;
}
__attribute__((visibility("default"))) int nvmlShutdown() {
  ++calls["nvmlShutdown"];
  return 0;
}
__attribute__((visibility("default"))) int nvmlDeviceGetHandleByIndex_v2(unsigned i, void** h) {
  ++calls["nvmlDeviceGetHandleByIndex_v2"];
  // Index 0 is the single device; on failure the handle is left unwritten.
  if (is("noDevice") || i != 0) return 6;
  *h = &device;
  return 0;
}
__attribute__((visibility("default"))) int nvmlDeviceGetName(void*, char* buf, unsigned len) {
  // The name has 14 characters, so the result is terminated only when len is at least 15; any room
  // beyond that is filled with zeros.
  std::strncpy(buf, "Fake GeForce 1", len);
  return 0;
}
__attribute__((visibility("default"))) int nvmlDeviceGetUtilizationRates(void*, util* u) {
  ++calls["nvmlDeviceGetUtilizationRates"];
  if (is("readFail")) return 15;
  // 101 is one past the highest valid percentage, which lets a test check the reader's upper
  // bound.
  u->gpu = is("util101") ? 101 : 42;
  u->memory = 7;
  return 0;
}
__attribute__((visibility("default"))) int nvmlDeviceGetMemoryInfo(void*, memV1* m) {
  ++calls["nvmlDeviceGetMemoryInfo"];
  // "memBad" does not fail here, so a reader that rejects the v2 figures can still get 8 GiB from
  // this call; "memBothFail" closes that way too.
  if (is("memBothFail")) return 3;
  *m = {8 * gib, 6 * gib, 2 * gib};
  return 0;
}
#ifndef FAKE_NVML_V1_ONLY
// A build with FAKE_NVML_V1_ONLY lacks this symbol altogether, so looking it up fails, unlike a
// call that returns an error.
__attribute__((visibility("default"))) int nvmlDeviceGetMemoryInfo_v2(void*, memV2* m) {
  ++calls["nvmlDeviceGetMemoryInfo_v2"];
  // Checked before anything is written: on a mismatch the caller's record stays as it was.
  if (m->version != 0x02000028) return 25;  // version mismatch
  if (is("memBad") || is("memBothFail")) {
    // free larger than total: not consistent
    m->total = 4 * gib;
    m->free = 5 * gib;
    m->reserved = 0;
    m->used = 1 * gib;
    return 0;
  }
  // used as reported includes the reserved part; the reader trims it.
  m->total = 16 * gib;
  m->reserved = 1 * gib;
  m->free = 11 * gib;
  // Free 11 and used 5 already make up the 16 GiB total, so the reserved 1 GiB lies inside used
  // and 4 GiB remain without it.
  m->used = 5 * gib;
  return 0;
}
#endif
__attribute__((visibility("default"))) int nvmlDeviceGetTemperature(void*, int sensor,
                                                                    std::uint32_t* t) {
  if (sensor != 0) return 2;
  *t = is("tempHot") ? 151 : 61;
  return 0;
}
__attribute__((visibility("default"))) int nvmlDeviceGetPowerUsage(void*, std::uint32_t* p) {
  // The output is left untouched here, so a reader has to go by the return code.
  if (is("noPower")) return 13;
  *p = is("powerHigh") ? 5'000'001 : 250'000;
  return 0;
}
__attribute__((visibility("default"))) int nvmlDeviceGetClockInfo(void*, int type,
                                                                  std::uint32_t* c) {
  if (type != 0) return 2;
  *c = 1815;
  return 0;
}
__attribute__((visibility("default"))) int nvmlDeviceGetFanSpeed(void*, std::uint32_t* f) {
  *f = 37;
  return 0;
}
}
