#include <se_sdk2/SEModuleMain.h>

#if defined(_WIN32)
// Records the instance handle for every reason; nothing else happens at load or unload.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
    hInstance = instance;
    return TRUE;
}
#endif
