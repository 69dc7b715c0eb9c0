#pragma once
// Connects the project model to the device layer's type registry, so zones list and create
// the registered device types. Separate from the model library, which needs only QtCore.

void UseDeviceRegistry();
