// Every topic of the seam to the operating system at once, for code not yet
// moved to the header of its topic.
#pragma once

#include "platform/DateFormat.h"
#include "platform/Desktop.h"
#include "platform/FileReplacing.h"
#include "platform/Folder.h"
#include "platform/Resources.h"
#include "platform/Text.h"
#include "platform/Time.h"
