// The text form in which a window's stored properties and the components it
// owns are described:
//
//   object Form1: TForm1
//     Caption = 'Text'            strings: UTF-8, '' for a quote
//     Font.Style = [fsBold]       sets of names
//     Left = -8                   integers and numbers (1.5)
//     OnCreate = FormCreate       names: enumeration values, True, handlers
//     object FindFile1: TFindFile components owned by the root
//       FileMask.Strings = (      lists of strings
//         '*.*')
//     end
//   end
#pragma once

#include "rtl/Classes.h"

// Reads `text` and applies it to `root`, whose class must be rootClassName:
// the root takes the object's name, each property is handed to
// SetStoredProperty in the order it appears (dotted names as they stand,
// strings in the code page), and each nested object is created by class name
// with the root as owner, named, assigned to the root's published field of
// that name and given its own properties. Raises EReadError for a syntax
// error (naming `source` and the line) and for anything the description
// names that does not exist.
void ReadComponentDescription(const String& text, TComponent& root, const String& rootClassName,
                              const String& source);
