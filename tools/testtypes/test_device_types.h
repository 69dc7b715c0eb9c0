#pragma once
// Light device types for tests, fuzzers, benchmarks and checks without real models. They never
// show in a normal device list: the program and the command line register them only when
// PLANDEK_TEST_DEVICE_TYPES=1 is set (TestDeviceTypesRequested, devices/intf_vexo.h).

// A device aggregate with an instance, a block of two inputs and two outputs and a serial
// number; class "TTestDevice" in project files.
inline constexpr int TestDeviceType = 240;

// The test processor (code 241, class "TTestProcessor") is registered with them.

// Registers every test type in the device-type catalogue. Idempotent.
void RegisterTestDeviceTypes();
// Registers them when the switch is set; answers whether it was.
bool RegisterTestDeviceTypesOnRequest();
