// Replaced by the exported entry points.
