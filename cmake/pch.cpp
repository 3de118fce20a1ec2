// The precompiled header sets' own targets compile this file alone; the
// other targets reuse what it made.
