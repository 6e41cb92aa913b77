// Must not compile: an enum pin's member is an int16_t, and the host writes only 16 bits of this one.
#include <se_sdk2/SEModule_base.h>

int32_t g_mode = 0;
se_sdk2::PinMember g_bound = se_sdk2::Member<DT_ENUM>(g_mode);
