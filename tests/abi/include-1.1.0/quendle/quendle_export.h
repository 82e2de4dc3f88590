// SPDX-License-Identifier: MIT
// The export header that the build of 1.1.0 generated for its shared library, as a program
// on an ELF system sees it: the declarations need the visibility of the library's symbols.
#ifndef QUENDLE_EXPORT_H
#define QUENDLE_EXPORT_H

#define QUENDLE_EXPORT __attribute__((visibility("default")))
#define QUENDLE_NO_EXPORT __attribute__((visibility("hidden")))

#endif
