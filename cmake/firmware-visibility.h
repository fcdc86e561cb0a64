// Force-included into every firmware translation unit: symbols are hidden, so the compiler addresses them
// relative to the instruction pointer instead of through a global offset table.
#pragma GCC visibility push(hidden)
