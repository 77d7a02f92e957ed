// Mix maths and the tag vocabulary, shared by the list filters, the inspector, the timeline and
// the keyboard navigation. Pure functions over the track records.
export * from "./keys";
export * from "./compatibility";
export * from "./tempo";
export * from "./energy";
export * from "./place";
export * from "./tags";
