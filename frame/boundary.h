// SPDX-License-Identifier: GPL-2.0-or-later
// Keeps exceptions on the add-on's side of the host boundary.
//
// The host may be written in C, so no exception may unwind into it. Every
// function the host calls (the exports, and every entry of AddonFunctions,
// InstanceFunctions and VfsFunctions) runs its body through one of the
// functions below, chosen by the kind of answer the entry gives. An exception
// that escapes the body ends the call with the failure value of its kind. It
// is not logged: the host's log carries the add-on's own messages and no
// others, and the failure answer is what the host acts on.
//
//   StatusEntry   ADDON_Create, CreateInstance, the setting changes  STATUS_FAILED
//   HandleEntry   Open, OpenWithFlag                                 null
//   CountEntry    Read, ReservedA, Seek, GetLength, GetPosition      -1
//   ResultEntry   Stat, ReservedB (-1 is their failure answer)       -1
//   OpaqueEntry   ReservedC..F, GetCacheStatus, LocationOp*          the operation's
//                 (results whose meaning is the host's)              "not supported" default
//   BoolEntry     Close, Exists, DirectoryExists, the listings       false
//   VoidEntry     DestroyAddon, DestroyInstance, ReservedG/H,        nothing
//                 FreeDirectory
//
// Thread-safe: keeps no state.
#ifndef PDFFOLDER_FRAME_BOUNDARY_H_
#define PDFFOLDER_FRAME_BOUNDARY_H_

#include <cstdint>
#include <utility>

#include "frame/orvex_abi.h"

namespace orvex {
namespace addon {

namespace internal {

template <class Result, class Body>
Result Guard(Result failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return failure;
  }
}

}  // namespace internal

template <class Body>
ADDON_STATUS StatusEntry(Body&& body) noexcept {
  return internal::Guard<ADDON_STATUS>(STATUS_FAILED, std::forward<Body>(body));
}

template <class Body>
void* HandleEntry(Body&& body) noexcept {
  return internal::Guard<void*>(nullptr, std::forward<Body>(body));
}

template <class Body>
int64_t CountEntry(Body&& body) noexcept {
  return internal::Guard<int64_t>(-1, std::forward<Body>(body));
}

template <class Body>
int32_t ResultEntry(Body&& body) noexcept {
  return internal::Guard<int32_t>(-1, std::forward<Body>(body));
}

// The host gives these results a meaning this add-on does not know; the one
// answer it is known to accept is the "not supported" default.
template <class Body>
int32_t OpaqueEntry(int32_t not_supported, Body&& body) noexcept {
  return internal::Guard<int32_t>(not_supported, std::forward<Body>(body));
}

template <class Body>
bool BoolEntry(Body&& body) noexcept {
  return internal::Guard<bool>(false, std::forward<Body>(body));
}

template <class Body>
void VoidEntry(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
  }
}

}  // namespace addon
}  // namespace orvex

#endif  // PDFFOLDER_FRAME_BOUNDARY_H_
