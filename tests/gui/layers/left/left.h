// A header of a folder that stands beside another.
#pragma once
