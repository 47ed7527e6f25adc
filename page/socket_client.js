// The served window's link to its engine: one WebSocket to the server the page came from. The
// engine's drawing calls arrive as messages and run the page's own functions; the input bar, the
// link commands and the dialogs send the window's commands back. Every message is
// {"v": 1, "type", "id", ...}; the table of them is src/server/PROTOCOL.md.
(function () {
  'use strict';
  var kVersion = 1;
  // The page functions the engine may call, and nothing else.
  var kDrawing = [
    'appendChat', 'appendImageMessage', 'appendFileMessage', 'showLoading', 'removeLoading',
    'clearChat', 'appendChart', 'markNotSent', 'setAnswerInfo', 'setLastAnswer', 'setChatUsage',
    'appendSources', 'markFigures', 'updateLiveReply', 'removeLiveReply', 'markToolDone',
    'endTurnLines', 'showStarters', 'beginReplay', 'endReplay', 'provideLibraries', 'setTheme',
    'setFontSize', 'copySelection'
  ];
  var kProviders = ['Gemini', 'ChatGPT', 'Claude', 'DeepSeek', 'Ollama'];
  var kModes = ['\uCC57\uBD07', 'AI \uC5D0\uC774\uC804\uD2B8'];  // 챗봇, AI 에이전트

  var socket = null;
  var nextId = 0;
  var sendEnabled = false;
  var retryMs = 500;
  var dialogs = {};

  function element(tag, id, text) {
    var e = document.createElement(tag);
    if (id) e.id = id;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function send(type, fields) {
    if (!socket || socket.readyState !== WebSocket.OPEN) return false;
    var message = { v: kVersion, type: type, id: ++nextId };
    Object.keys(fields || {}).forEach(function (k) { message[k] = fields[k]; });
    socket.send(JSON.stringify(message));
    return true;
  }

  // The input bar stands outside the body: clearing the chat empties the body, not the bar.
  var bar = element('div', 'served-bar');
  bar.style.cssText = 'position:fixed;left:0;right:0;bottom:0;display:flex;gap:6px;padding:8px;' +
    'background:#fff;border-top:1px solid #ccc;align-items:flex-end;font-family:sans-serif;z-index:10';
  var title = element('span', 'served-title');
  title.style.cssText = 'position:fixed;top:0;left:0;right:0;padding:4px 8px;background:#f8f8ff;' +
    'font-size:14px;z-index:10;min-height:1em';
  var provider = element('select', 'served-provider');
  kProviders.forEach(function (name, i) { provider.appendChild(new Option(name, String(i))); });
  var mode = element('select', 'served-mode');
  kModes.forEach(function (name, i) { mode.appendChild(new Option(name, String(i))); });
  var prompt = element('textarea', 'served-prompt');
  prompt.rows = 2;
  prompt.style.cssText = 'flex:1;resize:none;font-size:15px';
  var sendButton = element('button', 'served-send', '\uC804\uC1A1');  // 전송
  sendButton.type = 'button';
  sendButton.title = '[\uC2E4\uD589: Enter] , [\uD504\uB86C\uD504\uD2B8 \uCD94\uAC00: Shift+Enter, Ctrl+Enter]';
  var stopButton = element('button', 'served-stop', '\uC911\uC9C0');  // 중지
  stopButton.type = 'button';
  var attachment = element('span', 'served-attachment');
  // An attachment goes up as one request; the engine checks it and shows the chip.
  var attach = element('input', 'served-attach');
  attach.type = 'file';
  attach.title = '\uC774\uBBF8\uC9C0 \uB610\uB294 \uD30C\uC77C \uCCA8\uBD80';  // 이미지 또는 파일 첨부
  attach.onchange = function () {
    var file = attach.files && attach.files[0];
    attach.value = '';
    if (!file) return;
    fetch('/upload?name=' + encodeURIComponent(file.name),
          { method: 'POST', body: file, credentials: 'same-origin' })
      .then(function (r) { return r.ok ? null : r.text(); })
      .then(function (problem) { if (problem) status.textContent = problem; })
      .catch(function () { status.textContent = '\uCCA8\uBD80\uD558\uC9C0 \uBABB\uD588\uC2B5\uB2C8\uB2E4.'; });  // 첨부하지 못했습니다.
  };
  var status = element('div', 'served-status');
  status.style.cssText = 'position:fixed;right:8px;bottom:64px;font-size:12px;color:#555;z-index:10';
  [provider, mode, attach, attachment, prompt, sendButton, stopButton].forEach(function (e) { bar.appendChild(e); });
  document.documentElement.appendChild(title);
  document.documentElement.appendChild(status);
  document.documentElement.appendChild(bar);
  document.body.style.paddingBottom = '80px';
  document.body.style.paddingTop = '28px';

  function setSendEnabled(on) {
    sendEnabled = !!on;
    sendButton.disabled = !sendEnabled;
  }
  setSendEnabled(false);

  function sendPrompt() {
    if (!sendEnabled) return;
    send('btnSendClick', { prompt: prompt.value, provider: provider.selectedIndex,
                           mode: mode.selectedIndex });
  }
  sendButton.onclick = sendPrompt;
  stopButton.onclick = function () { send('StopCommand'); };
  prompt.addEventListener('keydown', function (e) {
    if (e.key === 'Enter' && !e.shiftKey && !e.ctrlKey && !e.isComposing) {
      e.preventDefault();
      sendPrompt();
    }
  });
  provider.onchange = function () { send('setProvider', { index: provider.selectedIndex }); };
  mode.onchange = function () { send('setMode', { index: mode.selectedIndex }); };

  // The page's links ("chatui://edit/ID", …) become commands instead of navigations.
  if (typeof window.makeActionLink === 'function') {
    var makeLink = window.makeActionLink;
    window.makeActionLink = function (linkTitle, icon, url) {
      var link = makeLink(linkTitle, icon, url);
      link.onclick = function () { send('ChatWebBrowserShouldStartLoadWithRequest', { url: url }); };
      return link;
    };
  }

  function applyCall(call) {
    if (!call || kDrawing.indexOf(call.fn) < 0 || !Array.isArray(call.args)) return;
    try {
      if (call.fn === 'copySelection') document.execCommand('copy');
      else if (typeof window[call.fn] === 'function') window[call.fn].apply(null, call.args);
    } catch (e) {
      console.error(e);  // one failing call costs only its own bubble
    }
  }

  function showDialog(m) {
    var box = element('div');
    box.className = 'served-dialog';
    box.setAttribute('role', 'dialog');
    box.setAttribute('data-dialog', String(m.dialog));
    box.setAttribute('data-kind', m.kind);
    box.style.cssText = 'position:fixed;left:10%;right:10%;top:20%;background:#fff;border:1px solid #888;' +
      'padding:16px;z-index:20;box-shadow:0 4px 16px rgba(0,0,0,.3);font-family:sans-serif';
    var editing = m.kind === 'editText' || m.kind === 'editLine' || m.kind === 'editQuestion';
    var text = element('div', null, editing ? (m.note || '') : m.text);
    text.style.whiteSpace = 'pre-wrap';
    box.appendChild(text);
    var editor = null;
    if (editing) {
      editor = element(m.kind === 'editLine' ? 'input' : 'textarea');
      editor.className = 'served-dialog-text';
      editor.value = m.text;
      editor.style.cssText = 'width:100%;box-sizing:border-box';
      if (m.kind !== 'editLine') editor.rows = 8;
      box.appendChild(editor);
    }
    var row = element('div');
    row.style.cssText = 'display:flex;gap:8px;justify-content:flex-end;margin-top:12px';
    function button(label, answer) {
      var b = element('button', null, label);
      b.type = 'button';
      b.onclick = function () {
        answer.dialog = m.dialog;
        if (editor) answer.text = editor.value;
        send('dialogAnswer', answer);
      };
      row.appendChild(b);
      return b;
    }
    var focus;
    if (m.kind === 'alarm') {
      focus = button('\uD655\uC778', { ok: true });  // 확인
    } else if (m.kind === 'confirm') {
      button('\uC608', { ok: true });  // 예
      focus = button('\uC544\uB2C8\uC694', { ok: false });  // 아니요: the default
    } else if (m.kind === 'toolConsent') {
      focus = button('\uAC70\uBD80', { ok: false, consent: 'deny' });  // 거부
      button('\uC774\uBC88\uB9CC \uD5C8\uC6A9', { ok: true, consent: 'once' });  // 이번만 허용
      button('\uC774 \uC11C\uBC84 \uD56D\uC0C1 \uD5C8\uC6A9', { ok: true, consent: 'always' });
    } else {
      button('\uD655\uC778', { ok: true });
      if (m.kind === 'editQuestion')
        button('\uC218\uC815 \uD6C4 \uB2E4\uC2DC \uBCF4\uB0B4\uAE30', { ok: true, resend: true });
      focus = button('\uCDE8\uC18C', { ok: false });  // 취소
    }
    box.appendChild(row);
    document.documentElement.appendChild(box);
    dialogs[m.dialog] = box;
    (editor || focus).focus();
  }

  function closeDialog(id) {
    var box = dialogs[id];
    if (box) box.remove();
    delete dialogs[id];
  }

  function setHistory(items) {
    // The sidebar is the engine's list of saved chats; kept here for the window's later parts.
    window.servedHistory = items;
  }

  var handlers = {
    draw: function (m) { (m.calls || []).forEach(applyCall); },
    navigate: function () {
      // A fresh page for a new chat: the bubbles go, and the engine hears that it is loaded.
      Object.keys(dialogs).forEach(closeDialog);
      if (typeof window.clearChat === 'function') window.clearChat();
      send('pageLoaded');
    },
    state: function (m) {
      setSendEnabled(m.send);
      title.textContent = m.title || '';
      prompt.value = m.prompt || '';
      provider.selectedIndex = m.provider;
      mode.selectedIndex = m.mode;
      setHistory(m.history || []);
    },
    setSendEnabled: function (m) { setSendEnabled(m.enabled); },
    setChatTitle: function (m) { title.textContent = m.title; },
    setPrompt: function (m) { prompt.value = m.text; prompt.focus(); },
    clearPrompt: function () { prompt.value = ''; prompt.focus(); },
    setProvider: function (m) { provider.selectedIndex = m.index; },
    historyClear: function () { setHistory([]); },
    historyAdd: function (m) {
      var items = (window.servedHistory || []).slice();
      if (m.atTop) items.unshift({ title: m.title, file: m.file }); else items.push({ title: m.title, file: m.file });
      setHistory(items);
    },
    historyRemove: function (m) {
      setHistory((window.servedHistory || []).filter(function (i) { return i.file !== m.file; }));
    },
    historyTitle: function (m) {
      (window.servedHistory || []).forEach(function (i) { if (i.file === m.file) i.title = m.title; });
    },
    historySelect: function () {},
    attachment: function (m) { attachment.textContent = '\uD83D\uDCCE ' + m.name; },
    hideAttachment: function () { attachment.textContent = ''; },
    openUrl: function (m) { if (/^https?:\/\//.test(m.url)) window.open(m.url, '_blank', 'noopener'); },
    openSettings: function () {},
    status: function (m) {
      status.textContent = m.text;
      setTimeout(function () { if (status.textContent === m.text) status.textContent = ''; }, 5000);
    },
    longTurnEnded: function () {},
    dialog: showDialog,
    dialogClose: function (m) { closeDialog(m.dialog); },
    error: function (m) { console.warn('Kestrill: ' + m.code + ': ' + m.text); }
  };

  function connect() {
    var ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws');
    ws.onopen = function () {
      socket = ws;
      retryMs = 500;
      status.textContent = '';
      send('pageLoaded');
    };
    ws.onmessage = function (event) {
      var m;
      try { m = JSON.parse(event.data); } catch (e) { return; }
      if (!m || m.v !== kVersion || !handlers.hasOwnProperty(m.type)) return;
      handlers[m.type](m);
    };
    ws.onclose = function () {
      if (socket === ws) socket = null;
      setSendEnabled(false);
      Object.keys(dialogs).forEach(closeDialog);
      status.textContent = '\uC5F0\uACB0\uC774 \uB04A\uACBC\uC2B5\uB2C8\uB2E4. \uB2E4\uC2DC \uC5F0\uACB0\uD558\uB294 \uC911\u2026';
      setTimeout(connect, retryMs);
      retryMs = Math.min(retryMs * 2, 5000);
    };
  }

  // The libraries the page leaves out come from the same server once the page is up.
  fetch('/libraries.json', { credentials: 'same-origin' })
    .then(function (r) { return r.ok ? r.json() : null; })
    .then(function (sources) { if (sources) window.provideLibraries(sources); })
    .catch(function () {});
  connect();
})();
