// The launcher runs on glibc 2.34 and newer. Two functions that the statically linked
// compiler run-time refers to came later, and the link would take them from the build
// machine's glibc, so that the program would not start on 2.34: _dl_find_object (2.35),
// the unwinder's look-up of the object holding an address, answered from dl_iterate_phdr
// as the unwinder did before 2.35; and arc4random (2.36), std::random_device's entropy
// source, answered from getrandom. They are hidden, not exported, so the system's
// libraries (a GL driver and its own run-time) still use glibc's. The link options in
// cmake/deps.cmake make the linker take them from this file.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

struct object_search {
  uintptr_t address;
  struct dl_find_object* result;
  int found;
};

static int visit_object(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  struct object_search* search = data;
  uintptr_t lowest = UINTPTR_MAX;
  uintptr_t highest = 0;
  const void* eh_frame = NULL;
  int contains = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* header = &info->dlpi_phdr[i];
    const uintptr_t start = info->dlpi_addr + header->p_vaddr;
    if (header->p_type == PT_LOAD) {
      const uintptr_t end = start + header->p_memsz;
      if (start < lowest) lowest = start;
      if (end > highest) highest = end;
      if (search->address >= start && search->address < end) contains = 1;
    } else if (header->p_type == PT_GNU_EH_FRAME) {
      eh_frame = (const void*)start;
    }
  }
  if (!contains) return 0;
  memset(search->result, 0, sizeof *search->result);
  search->result->dlfo_map_start = (void*)lowest;
  search->result->dlfo_map_end = (void*)highest;
  search->result->dlfo_eh_frame = (void*)eh_frame;
  search->found = 1;
  return 1;
}

__attribute__((visibility("hidden"))) int _dl_find_object(void* address,
                                                          struct dl_find_object* result) {
  struct object_search search = {.address = (uintptr_t)address, .result = result, .found = 0};
  dl_iterate_phdr(visit_object, &search);
  return search.found ? 0 : -1;
}

__attribute__((visibility("hidden"))) uint32_t arc4random(void) {
  uint32_t value = 0;
  // A request of up to 256 bytes is never answered in part: it fails whole or is filled.
  while (getrandom(&value, sizeof value, 0) != (ssize_t)sizeof value) {
    // glibc's own arc4random ends the process when the kernel gives no randomness.
    if (errno != EINTR) abort();
  }
  return value;
}
