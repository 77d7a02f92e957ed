export { Gallery } from "./Gallery";
export { gallery_settings_open, gallery_wanted } from "./wanted";
