#include "app/model/model_setup.h"

#include "devices/vexo_preseteable.h"
#include "instances/nh_instance.h"

void ConnectPresetCapture()
{
    PresetCaptureSlot() = [](TKanduObject* root, IInstance* instance) {
        Ref<IPreseteable> store = Supports<IPreseteable>(root);
        // The content a processor's presets capture is an aggregate of its own, a child of the
        // device's instance: the store is the device's.
        if (!store && instance)
            if (Ref<IInstance> device = instance->GetParent())
                store = Supports<IPreseteable>(device);
        if (!store)
            return;
        if (Ref<IPreset> current = store->PresetCurrent())
            current->CaptureInstance();
    };
}
