#pragma once
// The device models this program knows, registered with the device-type catalogue at start.

void RegisterDeviceModels();
