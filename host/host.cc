// Replaced by the stand-in host implementation.
