// Nothing to compile: the target built from this file exists to own a precompiled header that
// the program's targets reuse (see PrecompiledHeaders.cmake).
