#pragma once
// What the program and the command line connect at start, before any project is loaded.

// An instance of a device with a preset store that becomes unmodified (a change applied, a
// file saved) is captured into the store's current preset, so the snapshots hold its blocks.
void ConnectPresetCapture();
