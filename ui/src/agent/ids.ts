// Ids of the messages the page makes: "m", the time in base 36, a running count in base 36.
let counter = 0;

export function message_id(now: number = Date.now()): string {
  return `m${now.toString(36)}${(counter++).toString(36)}`;
}
