// Template bodies of reader.h. Not to be included directly.
#pragma once
