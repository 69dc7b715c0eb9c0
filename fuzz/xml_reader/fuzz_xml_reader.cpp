// Feeds arbitrary bytes to the XML reader. Whatever it accepts must write out and read back to
// the same text, and every typed accessor must be safe on whatever attribute text it kept.
#include "core/xml_intf.h"
#include "fuzz/fuzz_budget.h"

#include <cstdint>
#include <cstdlib>

namespace {

void touch(const Ref<IXMLNode>& n, int depth)
{
    for (int i = 0; i < n->AttributeCount(); ++i) {
        Ref<IXMLAttribute> a = n->Attribute(i);
        volatile double f = a->AsFloat() + a->AsFloatDirect();
        volatile int k = a->AsInt() + int(a->AsBool()) + int(a->AsBytes().size());
        (void)f;
        (void)k;
        if (!n->Attribute(a->Name()))
            std::abort();
    }
    if (depth < 64)
        for (int i = 0; i < n->ChildCount(); ++i)
            touch(n->Child(i), depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    AddFuzzBudgets(argc, argv, {"-rss_limit_mb=1024", "-timeout=10"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    Ref<IXMLNode> node = NewXMLNode();
    try {
        node->LoadFromBytes(bytes);
    } catch (const EXMLError&) {
        return 0;
    }
    touch(node, 0);
    const QByteArray written = node->SaveToBytes();
    Ref<IXMLNode> again = NewXMLNode();
    try {
        again->LoadFromBytes(written);
    } catch (const EXMLError&) {
        std::abort(); // our own output must always read back
    }
    if (again->SaveToBytes() != written)
        std::abort();
    Ref<IXMLNode> copy = NewXMLNode();
    node->CopyToNode(copy);
    if (copy->SaveToBytes() != written)
        std::abort();
    return 0;
}
