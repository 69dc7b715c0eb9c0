#include "app/model/model_setup.h"

#include "devices/vexo_preseteable.h"
#include "instances/nh_instance.h"

void ConnectPresetCapture()
{
    PresetCaptureSlot() = [](TKanduObject* root, IInstance* instance) {
        Ref<IPreseteable> store = Supports<IPreseteable>(root);
        // A model whose presets capture an aggregate of their own keeps the store with the
        // device: found through the instance's parents, when that store captures this instance.
        for (IInstance* i = instance ? instance->GetParent().get() : nullptr; !store && i; i = i->GetParent().get()) {
            Ref<IPreseteable> s = Supports<IPreseteable>(dynamic_cast<TKanduObject*>(i));
            Ref<IPreset> current = s ? s->PresetCurrent() : nullptr;
            if (current && current->PresetInstance() == dynamic_cast<IKanduFullUpdate*>(instance))
                store = s;
        }
        if (!store)
            return;
        if (Ref<IPreset> current = store->PresetCurrent())
            current->CaptureInstance();
    };
}
