Default
Loudness
Bass Boost
Treble Boost
Vocal Presence
Speech Clarity
Soft Highs
Old Record
