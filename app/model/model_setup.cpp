#include "app/model/model_setup.h"

#include "devices/vexo_preseteable.h"
#include "instances/nh_instance.h"

void ConnectPresetCapture()
{
    PresetCaptureSlot() = [](TKanduObject* root, IInstance*) {
        Ref<IPreseteable> store = Supports<IPreseteable>(root);
        if (!store)
            return;
        if (Ref<IPreset> current = store->PresetCurrent())
            current->CaptureInstance();
    };
}
