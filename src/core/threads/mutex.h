// Clang's thread-safety analysis (-Wthread-safety): data shared between
// threads is marked QVN_GUARDED_BY the capability that guards it (a
// HandOff, hand_off.h), and functions that must hold it QVN_REQUIRES it, so
// the compiler checks every access. Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define QVN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QVN_THREAD_ANNOTATION(x)
#endif

#define QVN_CAPABILITY(x) QVN_THREAD_ANNOTATION(capability(x))
#define QVN_SCOPED_CAPABILITY QVN_THREAD_ANNOTATION(scoped_lockable)
#define QVN_GUARDED_BY(x) QVN_THREAD_ANNOTATION(guarded_by(x))
#define QVN_REQUIRES(...) QVN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QVN_ACQUIRE(...) QVN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QVN_RELEASE(...) QVN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QVN_EXCLUDES(...) QVN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QVN_NO_THREAD_SAFETY_ANALYSIS QVN_THREAD_ANNOTATION(no_thread_safety_analysis)
