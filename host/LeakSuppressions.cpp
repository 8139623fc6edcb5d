// The sanitiser build's leak check leaves out what system libraries lose on
// their own, once per process, and no caller can free:
// - fontconfig's parse of its configuration, on the first lookup of a font
//   a PDF page names but does not embed (the system's pdftoppm loses the
//   same bytes under the check);
// - OpenSSL's start (on the first digest or transfer, made on a worker
//   thread): the error state it makes for that thread is freed only for the
//   thread that ends the library, the main one. libcrypto is built without
//   frame pointers, so the check's stack of the block ends in the library
//   and only the library's name can tell it.
#if defined(__SANITIZE_ADDRESS__)
#define FOLIONIX_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FOLIONIX_LEAK_CHECK 1
#endif
#endif

#ifdef FOLIONIX_LEAK_CHECK
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libcrypto.so\n";
}
#endif
