// The message catalogue as the rest of the runtime asks it: the text under a
// key made of a prefix and a number in four digits ("ZORR0030").
#pragma once

#include <string>

// The catalogue's text for the key when the catalogue is open and holds it,
// else dflt. UTF-8. Until the catalogue exists it always answers dflt.
std::string ZORCatalogueText(const char* prefix, unsigned number, const char* dflt);
