#pragma once
// Aggregate-aware save and load, and the registry of XML constructors. The functions are
// declared in core/xml_intf.h; this header adds what tests and tools may inspect.

#include "core/xml_intf.h"

// Whether a constructor is registered under the class name.
bool IsXMLConstructorRegistered(const QString& AClassName);
