// SPDX-License-Identifier: Apache-2.0

// The store's paths for the in-process tests: the device's paths, under a folder of the test's.
#pragma once

#include <string>

// From now on the store is under `folder`: its paths are the device's, with `folder` before
// each ("FOLDER/data/misc/sku"). The folder must hold data/misc for the store to be prepared.
void place_store_under(const std::string& folder);
