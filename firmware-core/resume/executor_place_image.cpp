// The executor's image in the firmware build: a position-independent blob inside this image, copied into NVS
// memory so that it is still there, untouched by the operating system, on a wake from S3.
#include "firmware-core/resume/resume_services.h"
#include "foundation/memory/memory.h"

extern "C" const UINT8 ResumeExecutorImage[];
extern "C" const UINT8 ResumeExecutorImageEnd[];

namespace {
UINTN ImageSize() { return UINTN(ResumeExecutorImageEnd - ResumeExecutorImage); }
}  // namespace

UINTN ExecutorImagePages() { return (ImageSize() + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE; }

BOOT_SCRIPT_EXECUTOR_CONTEXT* ExecutorImagePlace(void* Pages) {
  MemCopy(Pages, ResumeExecutorImage, ImageSize());
  auto* Context = static_cast<BOOT_SCRIPT_EXECUTOR_CONTEXT*>(Pages);
  Context->Entry = reinterpret_cast<UINT64>(Pages) + Context->EntryOffset;
  return Context;
}
