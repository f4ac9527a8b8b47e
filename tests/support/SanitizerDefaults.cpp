// Sanitizer settings of every test program, read by the sanitizer runtimes at start (they
// apply whether the tests run through ctest or by hand). Without sanitizers these functions
// are never called.
//
// LeakSanitizer does not scan thread-local storage (use_tls=0): the embedded Firebird engine
// loads and unloads its plugins (intl, trace) on its own, and the thread-local storage such a
// library leaves behind makes the exit-time scan crash ("Tracer caught signal 11") after the
// tests have passed. Without that scan, what third-party libraries keep per thread looks
// leaked: only those allocations are suppressed below, never one of ours.

extern "C" {

const char* __asan_default_options() {
    return "detect_leaks=1:abort_on_error=0";
}

const char* __lsan_default_options() {
    return "use_tls=0";
}

const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\n"
           "leak:libcrypto.so\n"
           // libical's error number, kept per thread (the fake Google's recurrence rules)
           "leak:libical.so\n"
           // the Firebird client's per-process state, made at the first attachment (the SRP
           // login's constants, character set converters) and kept until the library unloads
           "leak:libfbclient.so\n"
           "leak:_dl_map_object_deps\n"
           "leak:_dl_allocate_tls\n";
}

const char* __ubsan_default_options() {
    return "print_stacktrace=1";
}

}  // extern "C"
