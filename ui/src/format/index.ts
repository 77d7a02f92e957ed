export {
  clock,
  count,
  cue_time,
  day,
  export_size,
  grouped,
  home_path,
  length,
  rating,
  set_time,
  take_size,
  take_time,
} from "./format";
