#pragma once

/// @file
/// Marks the few names that libpelmora.so exports. Everything else in the library is
/// built with hidden visibility and kept local by the library's version script.

#if defined(__GNUC__)
#define PELMORA_API __attribute__((visibility("default")))
#else
#define PELMORA_API
#endif
