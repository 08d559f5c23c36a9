// The library-load notification: records the library's instance handle for
// any code that needs the library's own resources, and reports success.
#if defined(_WIN32)
#include <windows.h>

HINSTANCE tb_instance_handle = nullptr;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
    tb_instance_handle = instance;
    return TRUE;
}
#endif
