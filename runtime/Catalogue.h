// The message catalogue as the rest of the runtime asks it: the text under a
// key made of a prefix and a number in four digits ("ZORR0030").
#pragma once

#include <string>

// The environment's catalogue text for the key (UTF-8): the bundle's when it
// holds the key, else dflt converted from the local code page. dflt itself
// without an environment or when the catalogue gives nothing.
std::string ZORCatalogueText(const char* prefix, unsigned number, const char* dflt);
