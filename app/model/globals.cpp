/*
 * Keeps the application-wide service pointers as plain globals, each nullptr until its setter
 * runs. It also supplies a silent prompt for when none is installed, and it computes curve
 * colours.
 */
#include "app/model/globals_intf.h"

#include <algorithm>

namespace {
IPlandekMain* g_main = nullptr;
ICloner* g_cloner = nullptr;
IGraphPainter* g_painter = nullptr;
IPrompt* g_prompt = nullptr;
IFileChooser* g_chooser = nullptr;

// Answers used when no prompt is installed: each question gets Cancel or No, so callers that act
// only on Yes do nothing.
struct TNoPrompt final : IPrompt {
    TPromptAnswer AskYesNoCancel(const QString&) override { return TPromptAnswer::Cancel; }
    TPromptAnswer AskYesNo(const QString&) override { return TPromptAnswer::No; }
    void ShowMessage(const QString&) override {}
};
} // namespace

IPlandekMain* PlandekMain() { return g_main; }
void SetPlandekMain(IPlandekMain* main) { g_main = main; }
ICloner* Cloner() { return g_cloner; }
void SetCloner(ICloner* cloner) { g_cloner = cloner; }
IGraphPainter* GraphPainter() { return g_painter; }
void SetGraphPainter(IGraphPainter* painter) { g_painter = painter; }
IFileChooser* FileChooser() { return g_chooser; }
void SetFileChooser(IFileChooser* chooser) { g_chooser = chooser; }

IPrompt& Prompt()
{
    static TNoPrompt none;
    return g_prompt ? *g_prompt : none;
}

void SetPrompt(IPrompt* prompt) { g_prompt = prompt; }

quint32 GraphLineColor(int index, int importance, quint32 preferedColor)
{
    static constexpr quint32 palette[8] = {0xFFDEB887, 0xFF90EE90, 0xFF40E0D0, 0xFFF0E68C,
                                           0xFFB8860B, 0xFFFFFFF0, 0xFFFF6347, 0xFFADD8E6};
    quint32 colour = (index >= 0 && index < 8) ? palette[index] : preferedColor;
    // Example: importance 4 gives alpha 255 - 100 = 155; importance 12 is clamped to 9 and gives
    // 30.
    quint32 alpha = quint32(255 - 25 * std::clamp(importance, 0, 9));
    // Whatever alpha byte the chosen colour carried is discarded and replaced.
    return (colour & 0x00FFFFFFu) | (alpha << 24);
}
