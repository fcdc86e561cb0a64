// A small image for the loader: its data holds absolute addresses that are right only once it is relocated, and
// one of them names uninitialised data, which the file does not store.
#pragma GCC visibility push(hidden)

typedef unsigned long long UINT64;

struct MARKER {
  UINT64 Magic;
  const void* Self;
  const void* Entry;
  const char* Text;
  const UINT64* Zeroed;
};

static const char Greeting[] = "relocated";
static UINT64 Counters[512];
long FixtureEntry(void* ImageHandle, void* SystemTable);

struct MARKER Marker = {0x5E1F5E1F0BADCAFEull, &Marker, (const void*)FixtureEntry, Greeting, Counters};

long FixtureEntry(void* ImageHandle, void* SystemTable) { return (long)&Marker; }
