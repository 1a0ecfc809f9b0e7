// The short tune of the sample card, synthesised: RIFF-WAVE, 22050 Hz, 16-bit stereo PCM.
#pragma once
#include <string>

std::string make_sample_wav();
