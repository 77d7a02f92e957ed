// The page's way to the back end, put into the top frame of the program's own documents before
// any of their scripts run. The shell replaces the three markers below with JSON literals.
(() => {
  'use strict';
  // Only this script knows it; a message without it did not come from here and is refused unrun.
  const token = /*@TOKEN@*/;
  // Test switches meant for the page, read-only; empty outside tests.
  const test = Object.freeze(/*@TEST@*/);
  // The user's home folder ("" when unknown): the page shows paths under it as "~".
  const home = /*@HOME@*/;

  const channels = window.webkit.messageHandlers;
  const commands = channels.tavik;
  const chooser = channels.tavikChooser;
  const windowChannel = channels.tavikWindow;
  const listeners = new Map();  // event name -> Set of handlers

  // Every answer is {"ok": true, "value": ...} or {"ok": false, "error": "..."} as JSON text,
  // in the reply, or for a large one fetched once with the ticket the reply gives.
  const unwrap = (answer) => {
    if (answer.ok) return answer.value;
    throw answer.error;
  };
  // The steps of the document's first library read are marked ("library asked", "replied",
  // "fetched", "parsed", "adopted") for the benchmarks; later reads are not, so the marks stay few.
  let marking = true;
  const mark = (step) => { if (marking) performance.mark(`library ${step}`); };
  // Each ticket is fetched once: a cached copy of an answer of tens of MB would only hold the
  // web process's memory until the cache let it go.
  const fetchAnswer = (reply) => fetch(`/__answer/${reply.slice(7)}`, {cache: 'no-store'});
  // `started`: the answer's fetch, when it was begun before.
  const settle = (reply, marked = false, started = undefined) => {
    if (!reply.startsWith('ticket:')) return unwrap(JSON.parse(reply));
    return (started ?? fetchAnswer(reply)).then((response) => {
      if (!response.ok) throw `answer not found (${response.status})`;
      if (!marked) return response.json();
      mark('fetched');
      return response.json().then((value) => {
        mark('parsed');
        return value;
      });
    }).then(unwrap);
  };

  // The last library the shell answered here, {gen, value}, or null. Told its gen, the shell
  // answers the library as what changed since: {"gen", "same": true} for this one unchanged, or
  // {"gen", "base", "value" with no tracks, "changed": [[i, track], ...], "from": [k, ...]} for
  // the tracks of the one named by "base", the i-th from `changed` or else its from[i]-th (its
  // i-th without `from`); or the whole as {"gen", "value"}. Null when the answer names a library
  // not held here.
  let heldLibrary = null;
  const adoptLibrary = (answer) => {
    if (answer.same === true) {
      return heldLibrary !== null && heldLibrary.gen === answer.gen ? heldLibrary.value : null;
    }
    const value = answer.value;
    if (answer.base !== undefined) {
      if (heldLibrary === null || heldLibrary.gen !== answer.base) return null;
      const held = heldLibrary.value.tracks;
      const from = answer.from;
      const tracks = from === undefined ? held.slice() : from.map((k) => (k >= 0 ? held[k] : undefined));
      for (const [i, track] of answer.changed) {
        if (!(i < tracks.length)) return null;
        tracks[i] = track;
      }
      if (from === undefined ? tracks.length !== held.length : tracks.includes(undefined)) return null;
      value.tracks = tracks;
    }
    heldLibrary = {gen: answer.gen, value};
    return value;
  };

  const libraryBody = JSON.stringify({cmd: 'library_state', args: {}});
  // The shell's reply to a library read: the answer, or the ticket it is fetched by.
  const post = (held, body = libraryBody) => {
    const marked = marking;
    if (marked) mark('asked');
    const reply = commands.postMessage({token, body, held});
    if (marked) reply.then(() => mark('replied'), () => {});
    return reply;
  };
  const ask = (held, body) => {
    const marked = marking;
    return post(held, body).then((reply) => settle(reply, marked));
  };
  // The library is asked for now, while the page's own scripts load and its first frame is
  // drawn, and its answer is fetched as soon as it is there; the page's first read parses that
  // answer (parsed at once, it would hold up those scripts). A "changed" notice heard before
  // then makes that read ask for what changed since.
  let early = post('').then((reply) => {
    const started = reply.startsWith('ticket:') ? fetchAnswer(reply) : undefined;
    started?.catch(() => {});
    return {reply, started};
  });
  early.catch(() => {});
  let earlyStale = false;

  // The early answer serves a read with the usual arguments; others are the back end's to judge.
  const readLibrary = (body) => {
    if (early === null || body !== libraryBody) return ask(heldLibrary === null ? '' : heldLibrary.gen, body);
    const taken = early;
    const stale = earlyStale;
    early = null;
    // A failed early read is asked again, as a read made now would have been.
    return taken.then(({reply, started}) => settle(reply, marking, started)).then((answer) => {
      if (!stale) return answer;
      if (adoptLibrary(answer) === null) return ask('');
      return ask(heldLibrary.gen);
    }, () => ask(''));
  };

  const invoke = (cmd, args) => {
    let body;
    try {
      body = JSON.stringify({cmd, args: args === undefined ? {} : args});
    } catch (error) {
      return Promise.reject(String(error));
    }
    if (cmd !== 'library_state') return commands.postMessage({token, body}).then(settle);
    return readLibrary(body).then((answer) => {
      const value = adoptLibrary(answer);
      if (marking) {
        mark('adopted');
        marking = false;
      }
      // Asked again, for the whole, when the library it was told of went meanwhile.
      return value !== null ? value : ask('', body).then(adoptLibrary);
    });
  };

  const listen = (event, handler) => {
    let set = listeners.get(event);
    if (!set) listeners.set(event, set = new Set());
    // A handler given twice is two subscriptions, each ended by its own function.
    const entry = {handler};
    set.add(entry);
    return Promise.resolve(() => { set.delete(entry); });
  };

  // Asked on a press of the strip: the window then follows the pointer until the button is up.
  const dragWindow = () => { windowChannel.postMessage({token, action: 'drag'}); };
  // A menu opened (true) or closed (false): while one is open the window shows no tooltip.
  const menuShown = (open) => {
    windowChannel.postMessage({token, action: open ? 'menu-open' : 'menu-closed'});
  };

  const chooseFolder = (title) =>
      chooser.postMessage({token, title: title === undefined ? '' : String(title)}).then(settle);

  // Called by the shell with the event's name and its payload as JSON text.
  const deliver = (event, payload) => {
    if (early !== null && event === 'library' && JSON.parse(payload)?.kind === 'changed') earlyStale = true;
    const set = listeners.get(event);
    if (!set || set.size === 0) return;
    const value = JSON.parse(payload);
    for (const {handler} of [...set]) {
      try {
        handler(value);
      } catch (error) {
        console.error(`listener of "${event}" failed:`, error);
      }
    }
  };

  const ipc = Object.freeze(Object.defineProperties({}, {
    invoke: {value: invoke, enumerable: true},
    listen: {value: listen, enumerable: true},
    chooseFolder: {value: chooseFolder, enumerable: true},
    test: {value: test, enumerable: true},
    home: {value: home, enumerable: true},
    dragWindow: {value: dragWindow, enumerable: true},
    menuShown: {value: menuShown, enumerable: true},
    deliver: {value: deliver},
  }));
  Object.defineProperty(window, '__TAVIK_IPC__', {value: ipc});
})();
