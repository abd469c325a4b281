/* KWZ_API marks what libkwz exports; everything else in it is hidden. */
#ifndef KWZ_KWZ_EXPORT_H
#define KWZ_KWZ_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define KWZ_API __attribute__((visibility("default")))
#else
#define KWZ_API
#endif

#endif /* KWZ_KWZ_EXPORT_H */
