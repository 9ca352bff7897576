// The help banner: the product's title with the build's version and its legal notices.
#pragma once

// The banner text, every line ending in "\n", the last line empty.
const char* HelpBanner();

// The build's version ("1.0.0").
const char* HelpVersion();
