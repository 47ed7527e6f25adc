// The served window's link to its engine: one WebSocket to the server the page came from. The
// engine's drawing calls arrive as messages and run the page's own functions; the input bar, the
// link commands and the dialogs send the window's commands back. Every message is
// {"v": 1, "type", "id", ...}; the table of them is src/server/PROTOCOL.md.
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

  // The window's frame stands outside the body: clearing the chat empties the body, not the frame.
  var kSideWidth = 250;
  var style = element('style');
  style.textContent = [
    '#served-top,#served-side,#served-bottom,#served-status,.served-dialog,.served-menu{font-family:Arial,sans-serif;box-sizing:border-box;z-index:10}',
    '#served-top{position:fixed;top:0;left:0;right:0;height:40px;display:flex;align-items:center;gap:6px;padding:0 8px;background:#fff;border-bottom:1px solid #ddd}',
    '#served-name{font-size:20px;width:' + (kSideWidth - 16) + 'px;flex:none}',
    '#served-title{font-size:14px;max-width:500px;margin-left:20px;overflow:hidden;white-space:nowrap;text-overflow:ellipsis;flex:0 1 auto}',
    '#served-top .spacer{flex:1}',
    '#served-mode{width:138px}#served-provider{width:158px}',
    '#served-side{position:fixed;top:40px;bottom:0;left:0;width:' + kSideWidth + 'px;background:#F8F8FF;display:flex;flex-direction:column;gap:10px;padding:10px;border-right:1px solid #ddd}',
    '#served-new{height:35px;font-size:14px;flex:none}',
    '#served-history{list-style:none;margin:0;padding:0;overflow-y:auto;flex:1;outline:none}',
    '#served-history li{display:flex;align-items:center;height:25px;padding:0 4px;cursor:default;border-radius:4px}',
    '#served-history li span{flex:1;overflow:hidden;white-space:nowrap;text-overflow:ellipsis}',
    '#served-history li:hover{background:rgba(0,0,0,.06)}',
    '#served-history li.selected{background:#D6E4FF}',
    '#served-history li button{visibility:hidden;width:30px;height:20px;padding:0;flex:none}',
    '#served-history li:hover button,#served-history li.selected button{visibility:visible}',
    '.served-menu{position:fixed;background:#fff;border:1px solid #aaa;box-shadow:0 2px 8px rgba(0,0,0,.25);padding:4px 0;min-width:140px;z-index:15}',
    '.served-menu button{display:block;width:100%;text-align:left;border:0;background:none;padding:5px 14px;font-size:13px;color:inherit}',
    '.served-menu button:hover,.served-menu button:focus{background:#D6E4FF;outline:none}',
    '.served-menu hr{border:0;border-top:1px solid #ccc;margin:4px 0}',
    '#served-bottom{position:fixed;left:' + kSideWidth + 'px;right:0;bottom:0;padding:4px 8px 8px;background:#fff}',
    '#served-frame{display:flex;align-items:flex-end;gap:6px;background:#fff;border:1px solid #CCCCCC;border-radius:15px;padding:4px 6px}',
    '#served-attach-button{width:40px;flex:none;cursor:pointer;text-align:center;font-size:18px}',
    '#served-attach{display:none}',
    '#served-attachment:empty{display:none}',
    '#served-attachment{display:inline-flex;align-items:center;gap:4px;max-width:60%;margin:0 0 4px 4px;padding:2px 4px 2px 8px;border:1px solid #ccc;border-radius:10px;font-size:13px}',
    '#served-attachment-name{overflow:hidden;white-space:nowrap;text-overflow:ellipsis}',
    '#served-attachment-thumb{height:40px;max-width:80px;object-fit:contain;border-radius:4px}',
    '#served-attachment-remove{border:0;background:none;color:inherit;font-size:15px;line-height:1;padding:0 4px;cursor:pointer}',
    '#served-prompt{flex:1;resize:none;font-size:15px;border:0;outline:none;background:transparent;color:inherit;overflow:hidden}',
    '#served-send,#served-stop{width:80px;height:30px;flex:none}',
    '#served-status{position:fixed;right:8px;bottom:90px;font-size:12px;color:#555}',
    '#served-status:empty{display:none}',
    '#served-shade{position:fixed;inset:0;background:rgba(0,0,0,.3);z-index:19}',
    '#served-shade[hidden]{display:none}',
    '.served-dialog{position:fixed;left:50%;top:20%;transform:translateX(-50%);width:min(560px,90vw);background:#fff;border:1px solid #888;padding:16px;z-index:20;box-shadow:0 4px 16px rgba(0,0,0,.3)}',
    '.served-dialog .text{white-space:pre-wrap;margin-bottom:8px}',
    '.served-dialog .row{display:flex;gap:8px;justify-content:flex-end;margin-top:12px}',
    '.served-dialog-text{width:100%;box-sizing:border-box;font-size:14px}',
    'body{margin-left:' + (kSideWidth + 8) + 'px !important;padding-top:48px !important;padding-bottom:120px !important}',
    'html.served-no-side body{margin-left:8px !important}html.served-no-side #served-side{display:none}html.served-no-side #served-bottom{left:0}',
    'html.theme-dark #served-top,html.theme-dark #served-bottom,html.theme-dark #served-frame,html.theme-dark .served-dialog,html.theme-dark .served-menu{background:#1C1C1E;color:#F2F2F7;border-color:#3A3A3C}',
    'html.theme-dark #served-side{background:#2C2C2E;color:#F2F2F7;border-color:#3A3A3C}',
    'html.theme-dark #served-history li.selected,html.theme-dark .served-menu button:hover,html.theme-dark .served-menu button:focus{background:#0A3A7A}',
    'html.theme-dark #served-status{color:#AEAEB2}',
    'html.theme-dark .served-dialog button,html.theme-dark .served-dialog-text{background:#2C2C2E;color:#F2F2F7;border:1px solid #48484A}',
    'html.theme-dark .served-dialog button:focus-visible{outline:2px solid #0A84FF}'
  ].join('\n');
  document.head.appendChild(style);
  document.title = '\uC8FC\uC2DD \uCC57\uBD07 v0.5';  // 주식 챗봇 v0.5

  var top = element('div', 'served-top');
  var name = element('span', 'served-name', 'Kestrill');
  var title = element('span', 'served-title');
  var spacer = element('span');
  spacer.className = 'spacer';
  var mode = element('select', 'served-mode');
  kModes.forEach(function (label, i) { mode.appendChild(new Option(label, String(i))); });
  var provider = element('select', 'served-provider');
  kProviders.forEach(function (label, i) { provider.appendChild(new Option(label, String(i))); });
  [name, title, spacer, mode, provider].forEach(function (e) { top.appendChild(e); });

  var side = element('div', 'served-side');
  var newChat = element('button', 'served-new', '\uC0C8 \uCC44\uD305');  // 새 채팅
  newChat.type = 'button';
  var historyList = element('ul', 'served-history');
  historyList.setAttribute('role', 'listbox');
  historyList.tabIndex = 0;
  side.appendChild(newChat);
  side.appendChild(historyList);

  var bottom = element('div', 'served-bottom');
  var attachment = element('span', 'served-attachment');
  var frame = element('div', 'served-frame');
  // An attachment goes up as one request; the engine checks it and shows the chip.
  var attachButton = element('label', 'served-attach-button', '\uD83D\uDCCE');
  attachButton.title = '\uC774\uBBF8\uC9C0 \uB610\uB294 \uD30C\uC77C \uCCA8\uBD80';  // 이미지 또는 파일 첨부
  var attach = element('input', 'served-attach');
  attach.type = 'file';
  attachButton.appendChild(attach);
  var prompt = element('textarea', 'served-prompt');
  prompt.rows = 2;
  prompt.placeholder = '\uC9C8\uBB38\uC744 \uC785\uB825\uD558\uC138\uC694 \u00B7 Shift+Enter \uC904\uBC14\uAFC8';  // 질문을 입력하세요 · Shift+Enter 줄바꿈
  var sendButton = element('button', 'served-send', '\uC804\uC1A1');  // 전송
  sendButton.type = 'button';
  sendButton.title = '[\uC2E4\uD589: Enter] , [\uD504\uB86C\uD504\uD2B8 \uCD94\uAC00: Shift+Enter, Ctrl+Enter]';
  var stopButton = element('button', 'served-stop', '\uC911\uC9C0');  // 중지
  stopButton.type = 'button';
  [attachButton, prompt, sendButton, stopButton].forEach(function (e) { frame.appendChild(e); });
  bottom.appendChild(attachment);
  bottom.appendChild(frame);
  // The file last sent up, for the chip's thumbnail: the engine only names it.
  var uploaded = null;
  attach.onchange = function () {
    var file = attach.files && attach.files[0];
    attach.value = '';
    if (!file) return;
    uploaded = file;
    fetch('/upload?name=' + encodeURIComponent(file.name),
          { method: 'POST', body: file, credentials: 'same-origin' })
      .then(function (r) { return r.ok ? null : r.text(); })
      .then(function (problem) { if (problem) showStatus(problem); })
      .catch(function () { showStatus('\uCCA8\uBD80\uD558\uC9C0 \uBABB\uD588\uC2B5\uB2C8\uB2E4.'); });  // 첨부하지 못했습니다.
  };
  var status = element('div', 'served-status');
  status.setAttribute('role', 'status');
  var shade = element('div', 'served-shade');
  shade.hidden = true;
  [top, side, bottom, status, shade].forEach(function (e) { document.documentElement.appendChild(e); });

  var statusTimer = null;
  // A status line goes by itself; a lost connection's stays until it is back.
  function showStatus(text, lasting) {
    status.textContent = text;
    clearTimeout(statusTimer);
    if (!lasting) statusTimer = setTimeout(function () { status.textContent = ''; }, 5000);
  }

  function setSendEnabled(on) {
    sendEnabled = !!on;
    sendButton.disabled = !sendEnabled;
    // The engine turns the send button off while a turn runs: that is when stopping means something.
    stopButton.disabled = sendEnabled || !socket;
  }
  setSendEnabled(false);

  function sendPrompt() {
    if (!sendEnabled || openDialogCount() > 0) return;
    send('btnSendClick', { prompt: prompt.value, provider: provider.selectedIndex,
                           mode: mode.selectedIndex });
  }
  sendButton.onclick = sendPrompt;
  stopButton.onclick = function () { send('StopCommand'); };
  prompt.addEventListener('keydown', function (e) {
    // Shift+Return and Ctrl+Return add a line, as the send button's hint says.
    if (e.key !== 'Enter' || e.isComposing) return;
    if (e.ctrlKey && !e.shiftKey) {
      // A text box adds no line for Ctrl+Return by itself.
      e.preventDefault();
      prompt.setRangeText('\n', prompt.selectionStart, prompt.selectionEnd, 'end');
    } else if (!e.shiftKey) {
      e.preventDefault();
      sendPrompt();
    }
  });
  // The engine reads the prompt when a command needs it (a re-run, Ctrl+S): it keeps the page's.
  prompt.addEventListener('change', function () { send('setPrompt', { text: prompt.value }); });
  provider.onchange = function () { send('setProvider', { index: provider.selectedIndex }); };
  mode.onchange = function () { send('setMode', { index: mode.selectedIndex }); };
  newChat.onclick = function () { send('sbNewChatClick'); };

  // The window's shortcuts, wherever the focus is (a dialog takes the keys while it is open).
  window.addEventListener('keydown', function (e) {
    if (openDialogCount() > 0 || e.defaultPrevented) return;
    if (e.key === 'Escape') {
      if (closeMenu()) return;
      send('StopCommand');  // nothing happens when no turn runs
    } else if (e.ctrlKey && !e.altKey && (e.key === 's' || e.key === 'S')) {
      e.preventDefault();
      send('MenuSaveChatClick');
    } else if (e.ctrlKey && e.key === 'Delete') {
      e.preventDefault();
      send('ActClearHistoryExecute');
    }
  });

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

  // The sidebar: the engine's saved chats, newest first, the open one selected.
  var historyItems = [];
  var selectedFile = '';
  var shownItems = [];  // as the list shows them: pinned first, then by day
  function drawHistory() {
    historyList.textContent = '';
    shownItems = [];
    historyRows(historyItems).forEach(function (row) {
      var item = row.item;
      shownItems.push(item);
      var li = element('li');
      // The first chat of a group carries its heading (drawn above it), so that the list's
      // items stay the chats alone.
      if (row.group) li.setAttribute('data-group', row.group);
      li.setAttribute('role', 'option');
      li.setAttribute('data-file', item.file);
      if (item.pinned) li.setAttribute('data-pinned', 'true');
      var selected = item.file === selectedFile && selectedFile !== '';
      if (selected) li.className = 'selected';
      li.setAttribute('aria-selected', selected ? 'true' : 'false');
      var label = element('span', null, item.title);
      label.title = item.title;
      var more = element('button', null, '...');
      more.type = 'button';
      more.tabIndex = -1;
      more.title = '\uBA54\uB274';  // 메뉴
      li.appendChild(label);
      li.appendChild(more);
      li.onclick = function (e) {
        if (e.target === more) return;
        historyList.focus();
        if (item.file !== selectedFile) send('ListBoxHistoryChange', { file: item.file, title: item.title });
      };
      more.onclick = function () {
        var box = more.getBoundingClientRect();
        openMenu(item, box.left, box.bottom);
      };
      li.oncontextmenu = function (e) {
        e.preventDefault();
        openMenu(item, e.clientX, e.clientY);
      };
      historyList.appendChild(li);
    });
    window.servedHistory = shownItems;
  }
  historyList.addEventListener('keydown', function (e) {
    var item = historyItems.filter(function (i) { return i.file === selectedFile; })[0];
    if (e.key === 'Delete') {
      // With nothing selected the engine says so ("선택된 채팅 파일이 없습니다.").
      e.preventDefault();
      send('MenuItemDeleteClick', { file: item ? item.file : '', title: item ? item.title : '' });
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      var at = shownItems.indexOf(item) + (e.key === 'ArrowDown' ? 1 : -1);
      var next = shownItems[Math.max(0, Math.min(shownItems.length - 1, at))];
      if (next && next !== item) send('ListBoxHistoryChange', { file: next.file, title: next.title });
    } else if ((e.shiftKey && e.key === 'F10') || e.key === 'ContextMenu') {
      e.preventDefault();
      var li = historyList.querySelector('li.selected');
      if (item && li) {
        var box = li.getBoundingClientRect();
        openMenu(item, box.right - 30, box.bottom);
      }
    }
  });

  // The chat item menu, under the same command names as the window's menu.
  var menu = null;
  function closeMenu() {
    if (!menu) return false;
    menu.remove();
    menu = null;
    return true;
  }
  function openMenu(item, x, y) {
    closeMenu();
    menu = element('div');
    menu.className = 'served-menu';
    menu.setAttribute('role', 'menu');
    // The re-run rewrites the chat: last, apart, where no quick click lands on it.
    var entries = [
      [item.pinned ? '\uACE0\uC815 \uD574\uC81C' : '\uC0C1\uB2E8\uC5D0 \uACE0\uC815', 'pinChat'],  // 고정 해제, 상단에 고정
      ['\uC81C\uBAA9 \uD3B8\uC9D1', 'MenuItemEditClick'],  // 제목 편집
      ['\uC0AD\uC81C', 'MenuItemDeleteClick'],  // 삭제
      null,
      ['\uCC44\uD305 \uD30C\uC77C \uC5F4\uAE30', 'MenuItemOpenClick'],  // 채팅 파일 열기
      null,
      ['\uB2E4\uC2DC \uC2E4\uD589', 'MenuItemReRunClick']  // 다시 실행
    ];
    entries.forEach(function (entry) {
      if (!entry) return menu.appendChild(element('hr'));
      var b = element('button', null, entry[0]);
      b.type = 'button';
      b.setAttribute('role', 'menuitem');
      b.setAttribute('data-command', entry[1]);
      b.onclick = function () {
        closeMenu();
        var fields = { file: item.file };
        if (entry[1] === 'MenuItemEditClick' || entry[1] === 'MenuItemDeleteClick') fields.title = item.title;
        if (entry[1] === 'pinChat') fields.pinned = !item.pinned;
        send(entry[1], fields);
      };
      menu.appendChild(b);
    });
    menu.addEventListener('keydown', function (e) {
      var buttons = Array.prototype.slice.call(menu.querySelectorAll('button'));
      var at = buttons.indexOf(document.activeElement);
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        buttons[(at + (e.key === 'ArrowDown' ? 1 : buttons.length - 1)) % buttons.length].focus();
      } else if (e.key === 'Escape') {
        e.preventDefault();
        closeMenu();
        historyList.focus();
      }
    });
    document.documentElement.appendChild(menu);
    // Kept inside the window when the item sits near its lower edge.
    var height = menu.offsetHeight;
    menu.style.left = Math.max(0, Math.min(x, window.innerWidth - menu.offsetWidth)) + 'px';
    menu.style.top = Math.max(0, Math.min(y, window.innerHeight - height)) + 'px';
    menu.querySelector('button').focus();
  }
  document.addEventListener('mousedown', function (e) {
    if (menu && !menu.contains(e.target)) closeMenu();
  }, true);

  // Dialogs are modal over the page: the shade takes the pointer, the dialog the keys, and the
  // answer goes to the engine, which closes the dialog in every window.
  function openDialogCount() { return Object.keys(dialogs).length; }
  function showDialog(m) {
    closeMenu();
    var box = element('div');
    box.className = 'served-dialog';
    box.setAttribute('role', 'dialog');
    box.setAttribute('aria-modal', 'true');
    box.setAttribute('data-dialog', String(m.dialog));
    box.setAttribute('data-kind', m.kind);
    var editing = m.kind === 'editText' || m.kind === 'editLine' || m.kind === 'editQuestion';
    var text = element('div', null, editing ? (m.note || '') : m.text);
    text.className = 'text';
    box.appendChild(text);
    var editor = null;
    if (editing) {
      editor = element(m.kind === 'editLine' ? 'input' : 'textarea');
      editor.className = 'served-dialog-text';
      editor.value = m.text;
      if (m.kind !== 'editLine') editor.rows = 8;
      box.appendChild(editor);
    }
    var row = element('div');
    row.className = 'row';
    var answered = false;
    function answer(fields) {
      if (answered) return;
      answered = true;
      fields.dialog = m.dialog;
      if (editor) fields.text = editor.value;
      if (!send('dialogAnswer', fields)) answered = false;
    }
    function button(label, fields) {
      var b = element('button', null, label);
      b.type = 'button';
      b.onclick = function () { answer(fields); };
      row.appendChild(b);
      return b;
    }
    var focus, no;
    if (m.kind === 'alarm') {
      focus = no = button('\uD655\uC778', { ok: true });  // 확인
    } else if (m.kind === 'confirm') {
      button('\uC608', { ok: true });  // 예
      focus = no = button('\uC544\uB2C8\uC694', { ok: false });  // 아니요: the default
    } else if (m.kind === 'toolConsent') {
      focus = no = button('\uAC70\uBD80', { ok: false, consent: 'deny' });  // 거부
      button('\uC774\uBC88\uB9CC \uD5C8\uC6A9', { ok: true, consent: 'once' });  // 이번만 허용
      button('\uC774 \uC11C\uBC84 \uD56D\uC0C1 \uD5C8\uC6A9', { ok: true, consent: 'always' });
    } else {
      button('\uD655\uC778', { ok: true });
      if (m.kind === 'editQuestion')
        button('\uC218\uC815 \uD6C4 \uB2E4\uC2DC \uBCF4\uB0B4\uAE30', { ok: true, resend: true });
      no = focus = button('\uCDE8\uC18C', { ok: false });  // 취소
    }
    box.appendChild(row);
    box.addEventListener('keydown', function (e) {
      if (e.key === 'Escape') {
        // Escape is No, cancel or deny: never the answer that changes something.
        e.preventDefault();
        e.stopPropagation();
        no.click();
      } else if (e.key === 'Enter' && editor && editor.tagName === 'INPUT') {
        e.preventDefault();
        answer({ ok: true });
      } else if (e.key === 'Tab') {
        // The keys stay inside the dialog while it is open.
        var stops = Array.prototype.slice.call(box.querySelectorAll('button,input,textarea'));
        var at = stops.indexOf(document.activeElement);
        e.preventDefault();
        stops[(at + (e.shiftKey ? stops.length - 1 : 1)) % stops.length].focus();
      }
    });
    document.documentElement.appendChild(box);
    dialogs[m.dialog] = { box: box, focusBefore: document.activeElement };
    shade.hidden = false;
    (editor || focus).focus();
  }

  function closeDialog(id) {
    var open = dialogs[id];
    if (!open) return;
    open.box.remove();
    delete dialogs[id];
    shade.hidden = openDialogCount() === 0;
    var rest = Object.keys(dialogs);
    if (rest.length) dialogs[rest[rest.length - 1]].box.querySelector('button').focus();
    else if (open.focusBefore && open.focusBefore.focus) open.focusBefore.focus();
  }
  // The shade takes the pointer; a click on it brings the keys back to the dialog.
  shade.addEventListener('mousedown', function (e) {
    e.preventDefault();
    var rest = Object.keys(dialogs);
    if (rest.length) dialogs[rest[rest.length - 1]].box.querySelector('button').focus();
  });
  document.addEventListener('focusin', function (e) {
    var rest = Object.keys(dialogs);
    if (!rest.length) return;
    var box = dialogs[rest[rest.length - 1]].box;
    if (!box.contains(e.target)) box.querySelector('button').focus();
  });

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
      historyItems = (m.history || []).map(function (i) {
        return { title: i.title, file: i.file, modified: i.modified || '', pinned: !!i.pinned };
      });
      selectedFile = m.selected || '';
      drawHistory();
      if (m.trash) handlers.trash({ items: m.trash });
      if (m.attachment) handlers.attachment({ name: m.attachment }); else handlers.hideAttachment();
    },
    setSendEnabled: function (m) { setSendEnabled(m.enabled); },
    setChatTitle: function (m) { title.textContent = m.title; title.title = m.title; },
    setPrompt: function (m) { prompt.value = m.text; prompt.focus(); },
    clearPrompt: function () { prompt.value = ''; prompt.focus(); },
    setProvider: function (m) { provider.selectedIndex = m.index; },
    historyClear: function () { historyItems = []; selectedFile = ''; drawHistory(); },
    historyAdd: function (m) {
      var item = { title: m.title, file: m.file, modified: '', pinned: false };
      if (m.atTop) historyItems.unshift(item); else historyItems.push(item);
      drawHistory();
    },
    historyRemove: function (m) {
      historyItems = historyItems.filter(function (i) { return i.file !== m.file; });
      if (selectedFile === m.file) selectedFile = '';
      drawHistory();
    },
    historyTitle: function (m) {
      historyItems.forEach(function (i) { if (i.file === m.file) i.title = m.title; });
      drawHistory();
    },
    historySelect: function (m) {
      selectedFile = m.file || '';
      drawHistory();
      var li = historyList.querySelector('li.selected');
      if (li) li.scrollIntoView({ block: 'nearest' });
    },
    attachment: function (m) {
      attachment.textContent = '';
      // An image this window sent up shows as its thumbnail, anything else as a file's icon.
      var image = uploaded && uploaded.name === m.name && /^image\//.test(uploaded.type);
      var label = element('span', 'served-attachment-name', (image ? '' : '\uD83D\uDCC4 ') + m.name);
      if (image) {
        var thumb = element('img', 'served-attachment-thumb');
        thumb.alt = '';
        thumb.src = URL.createObjectURL(uploaded);
        thumb.onload = function () { URL.revokeObjectURL(thumb.src); };
        attachment.appendChild(thumb);
      }
      var remove = element('button', 'served-attachment-remove', '\u00D7');
      remove.type = 'button';
      remove.title = '\uCCA8\uBD80 \uCDE8\uC18C';  // 첨부 취소
      remove.onclick = function () { send('ClearAttachment'); };
      attachment.appendChild(label);
      attachment.appendChild(remove);
    },
    hideAttachment: function () { attachment.textContent = ''; },
    openUrl: function (m) { if (/^https?:\/\//.test(m.url)) window.open(m.url, '_blank', 'noopener'); },
    status: function (m) { showStatus(m.text); },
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
      showStatus('');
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
      showStatus('\uC5F0\uACB0\uC774 \uB04A\uACBC\uC2B5\uB2C8\uB2E4. \uB2E4\uC2DC \uC5F0\uACB0\uD558\uB294 \uC911\u2026', true);
      setTimeout(connect, retryMs);
      retryMs = Math.min(retryMs * 2, 5000);
    };
  }

