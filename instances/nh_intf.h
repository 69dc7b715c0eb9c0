#pragma once
// The instance model's interfaces: every project node, device and processing block is an
// instance; blocks carry pins and a canvas position; form holders create editor forms.

#include "core/intf_messages.h"
#include "core/xml_intf.h"

#include <QString>
#include <QUuid>

#include <functional>

class QObject;

// Instance notifications (sent on the instance's own message server).
inline constexpr QUuid MsgInstanceName = guid("{FFFFFFFF-0000-0001-0000-000000000000}");
inline constexpr QUuid MsgChildAdded = guid("{00000000-0000-0002-0000-000000000000}");
inline constexpr QUuid MsgChildDeleted = guid("{00000000-0000-0003-0000-000000000000}");
// Sent while the aggregate is going: handlers must not keep the reference it carries.
inline constexpr QUuid MsgInstanceDestroying = guid("{00000000-0000-0004-0000-000000000000}");
inline constexpr QUuid MsgBlockMoved = guid("{00000000-0000-0005-0000-000000000000}");
inline constexpr QUuid MsgChannelNameChanged = guid("{00000000-0000-0008-0000-000000000000}");
inline constexpr QUuid MsgParentChanging = guid("{00000000-0000-0009-0000-000000000000}");
inline constexpr QUuid MsgFullUpdated = guid("{00000000-0000-000C-0000-000000000000}");
inline constexpr QUuid MsgModifiedChanged = guid("{00000000-0000-000D-0000-000000000000}");
inline constexpr QUuid MsgLockChanged = guid("{00000000-0000-000E-0000-000000000000}");
inline constexpr QUuid MsgPinNameChanged = guid("{00000000-0001-0000-0000-000000000000}");

// Sent by a device's preset store after it stored a preset.
inline constexpr QUuid MsgPresetStoredForInstance = guid("{D19B6262-0001-0001-0000-000000000000}");

struct IInstance : IXMLPersist {
    static constexpr QUuid IID = guid("{2E4C8B1F-6A0D-4C55-9F1E-4B7C1D2A9E01}");

    virtual QString GetName() const = 0;
    virtual void SetName(const QString& value) = 0;
    virtual Ref<IMsgServer> GetMsgServer() const = 0;
    virtual QString GetNameHalf() const = 0;
    virtual QString GetNameLong() const = 0;
    virtual int GetInstanceNumber() const = 0;
    virtual void SetInstanceNumber(int value) = 0;
    virtual int GetChildsCount() const = 0;
    virtual Ref<IInstance> getChilds(int index) const = 0;
    virtual Ref<IInstance> GetParent() const = 0;
    virtual void SetParent(const Ref<IInstance>& value) = 0;
    virtual QString GetInstanceTypeName() const = 0;
    virtual QString GetInstanceDescription() const = 0;
    virtual void SetInstanceTypeName(const QString& value) = 0;
    virtual void SetInstanceDescription(const QString& value) = 0;
    virtual bool GetModified() const = 0;
    virtual void SetModified(bool value) = 0;
    virtual bool GetIsLocked() const = 0;
    virtual void SetIsLocked(bool value) = 0;
    virtual bool GetCanDelete() const = 0;
    virtual void SetCanDelete(bool value) = 0;
    virtual bool GetIsStored() const = 0;
    virtual void SetIsStored(bool value) = 0;
    virtual bool GetAllowLoadName() const = 0;
    virtual void SetAllowLoadName(bool value) = 0;
    virtual void AddChild(const Ref<IInstance>& child) = 0;
    virtual bool DeleteChild(const Ref<IInstance>& child) = 0;
    virtual void Clear() = 0;
    virtual void RenumberChilds() = 0;
    virtual void BeginFullUpdate() = 0;
    virtual void EndFullUpdate() = 0;
    // The next number a new child gets ("InstCounter" in files).
    virtual int GetInstanceCount() const = 0;

protected:
    ~IInstance() = default;
};

struct IPresetInstance : virtual IInstance {
    static constexpr QUuid IID = guid("{7B1D0C44-2F5E-4A3B-8C61-0E9A5D3F7C12}");
    virtual Ref<IMsgServer> GetOwnerMsgServer() const = 0;

protected:
    ~IPresetInstance() = default;
};

// Owned by an instance without holding it (pins, editor forms).
struct IInstOwned {
    static constexpr QUuid IID = guid("{5C0E7A91-3D2B-4F86-A1C4-9B8E2F6D4A23}");
    virtual IInstance* GetInstOwner() const = 0;
    virtual void SetInstOwner(IInstance* owner) = 0;

protected:
    ~IInstOwned() = default;
};

struct IPin {
    static constexpr QUuid IID = guid("{A4F1B3C2-8E7D-4B6A-9C05-1D2E3F4A5B34}");
    virtual int GetNConnections() const = 0;
    virtual IPin* getconnections(int index) const = 0;
    virtual int GetNumber() const = 0;
    virtual void SetNumber(int value) = 0;
    virtual int GetPinType() const = 0;
    virtual void SetPinType(int value) = 0;
    virtual int GetDirection() const = 0;
    virtual QString GetPinName() const = 0;
    virtual QString GetPinNameLong() const = 0;
    virtual void SetPinName(const QString& value) = 0;
    virtual bool CanConnect(IPin* other) const = 0;
    virtual bool AddConnection(IPin* other) = 0;
    virtual void RemoveConnection(IPin* other) = 0;
    virtual void ClearConnections() = 0;

protected:
    ~IPin() = default;
};

// Top-left of a block's box on the canvas.
struct TPointF {
    float X = 0;
    float Y = 0;
    friend bool operator==(const TPointF&, const TPointF&) = default;
};

PLANDEK_DECLARE_EXCEPTION(EPinDirection, Exception);

struct IInstBlock : IXMLPersist {
    static constexpr QUuid IID = guid("{0D9E8F71-6C5B-4A3E-B2D1-7F8E9A0B1C45}");
    virtual int GetNInputs() const = 0;
    virtual void SetNInputs(int value) = 0;
    virtual int GetNOutputs() const = 0;
    virtual void SetNOutputs(int value) = 0;
    virtual Ref<IPin> getInputs(int index) const = 0;
    virtual Ref<IPin> getOutputs(int index) const = 0;
    // direction 0 inputs, 1 outputs; any other raises "Pin direction not found".
    virtual Ref<IPin> getPins(int direction, int index) const = 0;
    virtual void SetPosition(const TPointF& value) = 0;
    virtual TPointF GetPosition() const = 0;

protected:
    ~IInstBlock() = default;
};

// An editor form class: how to build one, and the name that tells forms of it apart.
// Forms are QObjects (widgets in the application); nothing below app/ creates widgets itself.
struct TFormClass {
    QString ClassName;
    std::function<QObject*()> Create;
    explicit operator bool() const { return bool(Create); }
};

struct IInstForm : IXMLPersist {
    static constexpr QUuid IID = guid("{9E3A5C17-4B2D-4E8F-8A6C-2D1F0E9B8C56}");
    virtual const TFormClass& GetFormClass() const = 0;
    virtual QObject* GetForm() = 0;
    virtual QObject* CreateNewForm(bool shareForm) = 0;
    virtual bool CanReuseForm(QObject* form) const = 0;
    // Forms created and still alive, non-shared ones only.
    virtual int FormCount() const = 0;

protected:
    ~IInstForm() = default;
};

struct INotifyFormFree {
    static constexpr QUuid IID = guid("{1B7C9D3E-5F2A-4C6B-9E8D-3A4B5C6D7E67}");
    virtual void FormFreed(QObject* form) = 0;

protected:
    ~INotifyFormFree() = default;
};

// The creator record every device and block uses to make its members, so that callers can
// substitute other creators.
using TCreateMsgServer = std::function<Ref<IMsgServer>()>;
using TCreateInst = std::function<Ref<IInstance>(TKanduObject* owner, const Ref<IMsgServer>& msgServer)>;
using TCreatePresetInst = std::function<Ref<IPresetInstance>(TKanduObject* owner, const Ref<IMsgServer>& ownerMsgServer,
                                                             const Ref<IMsgServer>& msgServer)>;
using TCreateInstForm = std::function<Ref<IInstForm>(TKanduObject* owner, const TFormClass& formClass)>;
using TCreateInstBlock = std::function<Ref<IInstBlock>(TKanduObject* owner)>;

struct TCreateRec {
    TCreateMsgServer CreateMsgServer;
    TCreateInst CreateInstance;
    TCreatePresetInst CreatePresetInstance;
    TCreateInstForm CreateForm;
    TCreateInstBlock CreateBlock;
};

// The program's default record: the message-server factory and the instance, preset
// instance, form holder and block constructors.
const TCreateRec& DefaultCreateRec();

// ---------------------------------------------------------------------------------------------
// Levels and responses of processing blocks, and the channels that sum them.

struct IFrequencyHandler; // dsp/equ_frecuencygen.h

// Sent by every block whose level or frequency response changed: the block, the channel index
// (-1 for all channels or the master).
inline constexpr QUuid MsgResponseChanged = guid("{00000000-0000-0007-0000-000000000000}");

// A block that shifts a channel's level.
struct IFreqChanger {
    static constexpr QUuid IID = guid("{4B0E6D21-7C3A-4F58-9E12-6A8D0C3B5E71}");
    // In dB; index -1 is the master where there is one.
    virtual float GetGainDB(int index) const = 0;

protected:
    ~IFreqChanger() = default;
};

// A block that shapes a channel's response on a frequency grid.
struct IFreqResponse : IFreqChanger {
    static constexpr QUuid IID = guid("{8D3F1A52-2E6B-4C07-B9A4-1F5E7D2C8A93}");
    virtual Ref<IFrequencyHandler> GetFrequencyHandler() const = 0;
    // Out-of-range channels or points read 0.
    virtual float getResponseDB(int channel, int point) const = 0;
    virtual float getResponsePhase(int channel, int point) const = 0;

protected:
    ~IFreqResponse() = default;
};

enum TChannelType { ctNone = 0, ctInput = 1, ctOutput = 2, ctOthers = 3 };

struct IGain; // dsp/gains.h

struct IChannel {
    static constexpr QUuid IID = guid("{C2A7E5D3-9B14-4E6F-8A30-5D1C7B9E2F04}");
    // Not counted: the block that owns the gain outlives the channel's use of it.
    virtual IGain* GetChGain() const = 0;
    virtual int GetChannelBlocksCount() const = 0;
    virtual IInstance* getChannelBlocks(int index) const = 0;
    virtual int GetChIndex() const = 0;
    virtual TChannelType GetChType() const = 0;
    virtual QString GetChName() const = 0;
    virtual void SetChName(const QString& value) = 0;
    virtual float GetChSignalLevel() const = 0;
    virtual void SetChSignalLevel(float value) = 0;
    virtual bool GetChHasHWMute() const = 0;
    virtual bool GetChHWMute() const = 0;
    virtual void SetChHWMute(bool value) = 0;
    virtual IInstance* GetInstOwner() const = 0;
    virtual void AddBlock(IInstance* block) = 0;
    virtual void DeleteBlock(IInstance* block) = 0;
    virtual void Clear() = 0;

protected:
    ~IChannel() = default;
};

struct IHasChannels {
    static constexpr QUuid IID = guid("{6E9B3C14-0D2A-4F7B-A5E8-3C4D1F6B9A25}");
    virtual Ref<IChannel> getOutputs(int index) const = 0;
    virtual int GetNOutputs() const = 0;
    virtual Ref<IChannel> getInputs(int index) const = 0;
    virtual int GetNInputs() const = 0;
    virtual Ref<IChannel> GetOthersChannel() const = 0;
    virtual Ref<IChannel> CreateChannel(IGain* gain, int index, TChannelType type, bool hasHWMute) = 0;

protected:
    ~IHasChannels() = default;
};

// Multi-channel blocks save and load one channel's settings with that channel.
struct IChanneledInstance {
    static constexpr QUuid IID = guid("{A91D4F60-3B7E-4C25-8F0D-2E6A9C1B7D36}");
    virtual void SaveChannelToXML(const Ref<IXMLNode>& node, int index, TChannelType type) = 0;
    virtual void LoadChannelFromXML(const Ref<IXMLNode>& node, int index, const TVersion& version,
                                    TChannelType type) = 0;

protected:
    ~IChanneledInstance() = default;
};

// Editor forms of multi-channel blocks: the control that edits one channel (-1: the master).
struct IChanneledForm {
    static constexpr QUuid IID = guid("{3F5C8E27-6A1D-4B93-9E40-7B2D5A8C1F47}");
    virtual QObject* GetChannelControl(TChannelType type, int index) = 0;

protected:
    ~IChanneledForm() = default;
};
