// A small image for the loader: its data holds absolute addresses that are right only once it is relocated.
#pragma GCC visibility push(hidden)

typedef unsigned long long UINT64;

struct MARKER {
  UINT64 Magic;
  const void* Self;
  const void* Entry;
  const char* Text;
};

static const char Greeting[] = "relocated";
long FixtureEntry(void* ImageHandle, void* SystemTable);

struct MARKER Marker = {0x5E1F5E1F0BADCAFEull, &Marker, (const void*)FixtureEntry, Greeting};

long FixtureEntry(void* ImageHandle, void* SystemTable) { return (long)&Marker; }
