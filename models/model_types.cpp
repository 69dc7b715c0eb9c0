/*
 * Registers the program's device models; the one shown is the Tarvo type.
 */
#include "models/model_types.h"

#include "models/tarvo/tarvo.h"

void RegisterDeviceModels()
{
    RegisterTarvoType();
}
