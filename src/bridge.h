// The seam between the samplers and their host.
//
// Every uniform and standard normal number the library uses comes from
// unifrnd_() or normrnd_(), and every run is bracketed by rndstart_() and
// rndend_(). In the package these talk to R's generator (host.cpp); the
// native tests link a scripted stream in their place, so the order of draws
// can be checked without R.
#ifndef VESK_BRIDGE_H
#define VESK_BRIDGE_H

#define VESK_EXPORT __attribute__((visibility("default")))

extern "C" {
VESK_EXPORT void rndstart_(void);
VESK_EXPORT void rndend_(void);
VESK_EXPORT double unifrnd_(void);
VESK_EXPORT double normrnd_(void);
}

namespace vesk {

// The progress line, printed every 100000 iterations.
void host_progress(int it);

// Reports work storage that could not be obtained. In R this signals an
// error and does not return; a test host records the text and returns.
void host_storage_failure(const char* text);

}  // namespace vesk

#endif
