// SPDX-License-Identifier: GPL-2.0-or-later
// Clang's thread-safety attributes, which let `clang -Wthread-safety` check
// at compile time that state is used under the mutex that guards it. Other
// compilers see nothing. See scripts/test for the build that checks them.
#ifndef PDFFOLDER_PORT_THREAD_ANNOTATIONS_H_
#define PDFFOLDER_PORT_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define THREAD_ANNOTATION_ATTRIBUTE__(x) __attribute__((x))
#else
#define THREAD_ANNOTATION_ATTRIBUTE__(x)  // no-op
#endif

// The type is a mutex.
#define CAPABILITY(x) THREAD_ANNOTATION_ATTRIBUTE__(capability(x))
// The type holds a mutex for as long as it lives (MutexLock).
#define SCOPED_CAPABILITY THREAD_ANNOTATION_ATTRIBUTE__(scoped_lockable)
// The member is read and written only while the mutex is held.
#define GUARDED_BY(x) THREAD_ANNOTATION_ATTRIBUTE__(guarded_by(x))
// The caller must hold the mutex.
#define REQUIRES(...) THREAD_ANNOTATION_ATTRIBUTE__(requires_capability(__VA_ARGS__))
// The function takes or gives up the mutex.
#define ACQUIRE(...) THREAD_ANNOTATION_ATTRIBUTE__(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION_ATTRIBUTE__(release_capability(__VA_ARGS__))

#endif  // PDFFOLDER_PORT_THREAD_ANNOTATIONS_H_
