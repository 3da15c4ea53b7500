/*
 * Holds the single definition behind the header's extern declaration.
 */
#include "device/DeviceContext.h"

DeviceContext g_devCtx;
