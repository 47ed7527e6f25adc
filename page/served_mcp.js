// The served window's "MCP 서버" list, opened from the settings dialog: the servers of mcp.json
// with their state and tools; add, edit, switch off and remove one, and choose which run their
// tools without asking. Every change goes to the engine, which writes it at once and sends the
// list back as the file now holds it.
  var mcpStyle = element('style');
  mcpStyle.textContent = [
    '.served-mcp{width:min(620px,94vw)}',
    '.served-mcp .top{display:flex;gap:8px}',
    '.served-mcp table{flex:1;border-collapse:collapse;font-size:13px;border:1px solid #ccc;align-self:flex-start}',
    '.served-mcp th,.served-mcp td{text-align:left;padding:3px 6px;border-bottom:1px solid #eee}',
    '.served-mcp th,.served-mcp td{white-space:nowrap}',
    '.served-mcp th:first-child,.served-mcp td:first-child{width:100%;white-space:normal;word-break:break-all}',
    '.served-mcp tbody tr{cursor:default}',
    '.served-mcp tbody tr.selected{background:#D6E4FF}',
    '.served-mcp tbody:focus{outline:1px dotted #888}',
    '.served-mcp .side{display:flex;flex-direction:column;gap:6px;width:90px;flex:none}',
    '.served-mcp .side .stretch{flex:1}',
    '.served-mcp .problem{color:#C0392B;white-space:pre-wrap;margin-top:6px}',
    '.served-mcp .problem:empty{display:none}',
    '.served-mcp textarea{width:100%;height:140px;box-sizing:border-box;margin-top:6px;font-size:13px}',
    '.served-mcp label{display:block;margin-top:4px;font-size:13px}',
    '.served-mcp input[type=number]{width:70px}',
    '.served-mcp-edit{width:min(520px,94vw)}',
    '.served-mcp-edit .form{display:grid;grid-template-columns:80px 1fr;gap:6px;align-items:start;font-size:13px}',
    '.served-mcp-edit .form input,.served-mcp-edit .form select,.served-mcp-edit .form textarea{width:100%;box-sizing:border-box;font-size:13px}',
    '.served-mcp-edit .form textarea{height:64px;resize:vertical}',
    '.served-mcp-ask .text{white-space:pre-wrap}',
    '.served-mcp tbody tr.placeholder td{color:#8E8E93;font-style:italic;cursor:default}',
    '.served-mcp textarea::placeholder,.served-mcp-edit textarea::placeholder,.served-mcp-edit input::placeholder,.served-mcp-paste textarea::placeholder{color:#8E8E93;font-style:italic;opacity:1}',
    '.served-mcp-edit .trial{display:flex;gap:8px;align-items:flex-start;margin-top:8px;font-size:13px}',
    '.served-mcp-edit .trial button{flex:none}',
    '.served-mcp-edit .trial .out{flex:1;white-space:pre-wrap;max-height:120px;overflow:auto;word-break:break-all}',
    '.served-mcp-edit .trial .out.failed{color:#C0392B}',
    '.served-mcp-paste{width:min(560px,94vw)}',
    '.served-mcp-paste textarea{width:100%;height:150px;box-sizing:border-box;font-size:12px;font-family:monospace}',
    '.served-mcp-paste .out{white-space:pre-wrap;font-size:13px;margin-top:6px;max-height:180px;overflow:auto;word-break:break-all}',
    '.served-mcp-paste .out .failed,.served-mcp-paste .out .taken{color:#C0392B}',
    'html.theme-dark .served-mcp-edit .trial .out.failed,html.theme-dark .served-mcp-paste .out .failed,html.theme-dark .served-mcp-paste .out .taken{color:#FF8A80}',
    'html.theme-dark .served-mcp tbody tr.selected{background:#0A3A7A}',
    'html.theme-dark .served-mcp table,html.theme-dark .served-mcp th,html.theme-dark .served-mcp td{border-color:#48484A}',
    'html.theme-dark .served-mcp .problem{color:#FF8A80}'
  ].join('\n');
  document.head.appendChild(mcpStyle);

  var mcp = null;  // the open list: its controls, the servers shown and the one selected
  var mcpEditing = null;  // the open editor: the id of its save request once sent
  var mcpTrial = null;  // "연결 시험" under way: its request's id and where its result goes
  var mcpPasting = null;  // the open paste box: the id of its request once sent

  // The editor's trial is given up with the editor: the engine ends the server it started.
  function stopMcpTrial() {
    if (!mcpTrial) return;
    mcpTrial = null;
    send('mcpTryStop');
  }

  function closeMcpServers() {
    stopMcpTrial();
    ['mcp-ask', 'mcp-paste', 'mcp-edit', 'mcp'].forEach(function (k) { closeDialog(k); });
    mcp = null;
    mcpEditing = null;
    mcpPasting = null;
  }

  function openMcpServers() {
    if (mcp) return;
    var modal = openModalBox('mcp', 'MCP 서버', 'served-mcp', closeMcpServers);
    var top = element('div');
    top.className = 'top';
    var table = element('table', 'lvServers');
    var head = element('thead');
    var headRow = element('tr');
    ['이름', '방식', '상태'].forEach(function (t) { headRow.appendChild(element('th', null, t)); });
    head.appendChild(headRow);
    table.appendChild(head);
    var rows = element('tbody');
    rows.tabIndex = 0;
    rows.setAttribute('role', 'listbox');
    rows.setAttribute('aria-label', 'MCP 서버 목록');
    table.appendChild(rows);
    top.appendChild(table);
    var side = element('div');
    side.className = 'side';
    function sideButton(aText, aName, aClick) {
      var b = element('button', aName, aText);
      b.type = 'button';
      b.onclick = aClick;
      side.appendChild(b);
      return b;
    }
    sideButton('추가', 'btnAdd', function () { editMcpServer(null); });
    sideButton('붙여넣기', 'btnPaste', function () { pasteMcpServers(); });
    sideButton('편집', 'btnEdit', function () { var s = selectedServer(); if (s) editMcpServer(s); });
    sideButton('끄기/켜기', 'btnToggle', function () {
      var s = selectedServer();
      if (s) send('mcpToggle', { name: s.name });
    });
    sideButton('삭제', 'btnRemove', function () { var s = selectedServer(); if (s) askRemove(s); });
    var stretch = element('div');
    stretch.className = 'stretch';
    side.appendChild(stretch);
    sideButton('닫기', 'btnClose', closeMcpServers);
    top.appendChild(side);
    modal.body.appendChild(top);
    var problem = element('div', 'lbProblem');
    problem.className = 'problem';
    modal.body.appendChild(problem);
    var detail = element('textarea', 'edTools');
    detail.readOnly = true;
    detail.setAttribute('aria-label', '선택한 서버의 상태와 도구');
    modal.body.appendChild(detail);
    var always = checkBox('chkAlways', '이 서버의 도구는 묻지 않고 실행', false);
    var readOnly = checkBox('chkReadOnly', '읽기 전용 도구는 묻지 않고 실행', false);
    readOnly.wrap.title = '서버가 아무것도 바꾸지 않는다고 표시한 도구(readOnlyHint)';
    [[always, 'always'], [readOnly, 'readOnly']].forEach(function (pair) {
      pair[0].input.onchange = function () {
        var s = selectedServer();
        if (s) send('mcpAllow', { name: s.name, list: pair[1], on: pair[0].input.checked });
      };
      modal.body.appendChild(pair[0].wrap);
    });
    // How long one tool call may take, for every server.
    var limit = element('label');
    limit.appendChild(document.createTextNode('도구 호출 제한 시간 '));
    var seconds = element('input', 'spnCallTimeout');
    seconds.type = 'number';
    seconds.min = '5';
    seconds.max = '3600';
    seconds.setAttribute('aria-label', 'MCP 도구 호출 제한 시간(초)');
    limit.appendChild(seconds);
    limit.appendChild(document.createTextNode('초'));
    seconds.addEventListener('change', function () {
      var n = Math.round(Number(seconds.value));
      if (!isFinite(n) || seconds.value === '') return;
      n = Math.min(3600, Math.max(5, n));
      seconds.value = String(n);
      send('mcpCallTimeout', { seconds: n });
    });
    modal.body.appendChild(limit);
    modal.body.appendChild(hintLine('데이터 폴더의 mcp.json에 바로 저장됩니다. 서버는 에이전트 모드의 다음 질문에서 시작되고, 그 도구가 처음 불릴 때 실행할지 묻습니다.'));

    mcp = { rows: rows, problem: problem, detail: detail, always: always.input,
            readOnly: readOnly.input, seconds: seconds, servers: [], selected: '' };
    rows.addEventListener('keydown', function (e) {
      var at = mcp.servers.indexOf(selectedServer());
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        var next = mcp.servers[Math.max(0, Math.min(mcp.servers.length - 1, at + (e.key === 'ArrowDown' ? 1 : -1)))];
        if (next) selectMcpServer(next.name);
      } else if (e.key === 'Enter' && at >= 0) {
        e.preventDefault();
        editMcpServer(mcp.servers[at]);
      } else if (e.key === 'Delete' && at >= 0) {
        e.preventDefault();
        askRemove(mcp.servers[at]);
      }
    });
    drawMcpServers();
    rows.focus();
    send('mcpList');
  }

  function selectedServer() {
    if (!mcp) return null;
    return mcp.servers.filter(function (s) { return s.name === mcp.selected; })[0] || null;
  }

  function selectMcpServer(aName) {
    mcp.selected = aName;
    drawMcpServers();
  }

  function drawMcpServers() {
    if (!mcp) return;
    // The selection stays on its server, or on the place it held when that one left.
    if (!selectedServer() && mcp.servers.length)
      mcp.selected = mcp.servers[Math.min(mcp.selectedAt || 0, mcp.servers.length - 1)].name;
    mcp.rows.textContent = '';
    mcp.servers.forEach(function (s, i) {
      var tr = element('tr');
      tr.setAttribute('role', 'option');
      tr.setAttribute('data-name', s.name);
      [s.name, s.http ? 'HTTP' : 'stdio', s.state].forEach(function (t) { tr.appendChild(element('td', null, t)); });
      var on = s.name === mcp.selected;
      if (on) {
        tr.className = 'selected';
        mcp.selectedAt = i;
      }
      tr.setAttribute('aria-selected', on ? 'true' : 'false');
      tr.onclick = function () { selectMcpServer(s.name); mcp.rows.focus(); };
      tr.ondblclick = function () { editMcpServer(s); };
      mcp.rows.appendChild(tr);
    });
    if (!mcp.servers.length) {
      // Says there is nothing: it is not a server and cannot be chosen.
      var none = element('tr');
      none.className = 'placeholder';
      none.setAttribute('role', 'presentation');
      var cell = element('td', null, '설정된 서버가 없습니다');
      cell.colSpan = 3;
      none.appendChild(cell);
      mcp.rows.appendChild(none);
    }
    var s = selectedServer();
    mcp.always.disabled = mcp.readOnly.disabled = !s;
    mcp.always.checked = !!(s && s.always);
    mcp.readOnly.checked = !!(s && s.readOnly);
    mcp.detail.value = s ? s.detail : '';
    mcp.detail.placeholder = mcp.servers.length ? '' : '설정된 MCP 서버가 없습니다. [추가]로 서버를 넣으세요.';
  }

  handlers.mcpServers = function (m) {
    if (!mcp) return;
    mcp.servers = Array.isArray(m.servers) ? m.servers : [];
    mcp.problem.textContent = m.problems || '';
    if (document.activeElement !== mcp.seconds) mcp.seconds.value = String(m.callTimeout);
    drawMcpServers();
  };

  handlers.mcpResult = function (m) {
    if (!mcp) return;
    var mine = mcpEditing && mcpEditing.request === m.request;
    if (mine) mcpEditing.request = null;
    if (m.ok) {
      if (mine) {
        mcp.selected = mcpEditing.name;
        closeDialog('mcp-edit');
        mcpEditing = null;
      }
      return;
    }
    mcpMessage(m.text);
  };

  // A message over the list: "확인" closes it.
  function mcpMessage(aText) {
    closeDialog('mcp-ask');
    var modal = openModalBox('mcp-ask', 'MCP 서버', 'served-mcp-ask', function () { closeDialog('mcp-ask'); });
    var text = element('div', null, aText);
    text.className = 'text';
    modal.body.appendChild(text);
    modalButtons(modal.box)('확인', 'btnOK', function () { closeDialog('mcp-ask'); }).focus();
  }

  function askRemove(aServer) {
    closeDialog('mcp-ask');
    var modal = openModalBox('mcp-ask', 'MCP 서버', 'served-mcp-ask', function () { closeDialog('mcp-ask'); });
    var text = element('div', null, 'MCP 서버 "' + aServer.name + '"을(를) 목록에서 지우시겠습니까?');
    text.className = 'text';
    modal.body.appendChild(text);
    var add = modalButtons(modal.box);
    add('예', 'btnYes', function () {
      closeDialog('mcp-ask');
      send('mcpRemove', { name: aServer.name });
    });
    // No is the default.
    add('아니요', 'btnNo', function () { closeDialog('mcp-ask'); }).focus();
  }

  // The server editor; aServer null for a new server.
  function editMcpServer(aServer) {
    if (mcpEditing) return;
    var s = aServer || { name: '', http: false, command: '', args: '', env: '', cwd: '', url: '', headers: '' };
    function cancel() {
      stopMcpTrial();
      closeDialog('mcp-edit');
      mcpEditing = null;
    }
    var modal = openModalBox('mcp-edit', aServer ? 'MCP 서버 편집' : 'MCP 서버 추가', 'served-mcp-edit', cancel);
    mcpEditing = { request: null, name: '' };
    var form = element('div');
    form.className = 'form';
    var rows = {};
    function row(aKey, aLabel, aControl) {
      var l = labelled(aControl.id, aLabel);
      form.appendChild(l);
      form.appendChild(aControl);
      rows[aKey] = [l, aControl];
      return aControl;
    }
    function text(aId, aValue, aPlaceholder) {
      var e = element('input', aId);
      e.type = 'text';
      e.spellcheck = false;
      e.value = aValue;
      if (aPlaceholder) e.placeholder = aPlaceholder;
      return e;
    }
    function lines(aId, aValue, aPlaceholder) {
      var e = element('textarea', aId);
      e.spellcheck = false;
      e.value = aValue;
      e.placeholder = aPlaceholder;
      return e;
    }
    var name = row('name', '이름', text('edName', s.name));
    var kind = element('select', 'cbxKind');
    kind.appendChild(new Option('프로그램 실행 (stdio)', 'stdio'));
    kind.appendChild(new Option('HTTP 주소 (Streamable HTTP)', 'http'));
    kind.selectedIndex = s.http ? 1 : 0;
    row('kind', '방식', kind);
    var command = row('command', '명령', text('edCommand', s.command, 'npx'));
    var args = row('args', '인자', lines('edArgs', s.args, '한 줄에 하나씩'));
    var env = row('env', '환경 변수', lines('edEnv', s.env, '이름=값, 한 줄에 하나씩'));
    var cwd = row('cwd', '작업 폴더', text('edCwd', s.cwd));
    var url = row('url', '주소', text('edUrl', s.url, 'http://127.0.0.1:3001/mcp'));
    var headers = row('headers', '헤더', lines('edHeaders', s.headers, 'Authorization: Bearer …, 한 줄에 하나씩'));
    function follow() {
      var http = kind.selectedIndex === 1;
      ['command', 'args', 'env', 'cwd'].forEach(function (k) { rows[k].forEach(function (e) { e.hidden = http; }); });
      ['url', 'headers'].forEach(function (k) { rows[k].forEach(function (e) { e.hidden = !http; }); });
    }
    kind.onchange = follow;
    follow();
    modal.body.appendChild(form);
    // Started as typed here, asked for its tools and ended: nothing is saved.
    var trial = element('div');
    trial.className = 'trial';
    var tryButton = element('button', 'btnTry', '연결 시험');
    tryButton.type = 'button';
    tryButton.title = '입력한 설정으로 서버를 시작해 도구 목록을 받고 끝냅니다 (저장하지 않음)';
    var out = element('div', 'lbTrial');
    out.className = 'out';
    out.setAttribute('aria-live', 'polite');
    trial.appendChild(tryButton);
    trial.appendChild(out);
    modal.body.appendChild(trial);
    function fields() {
      return { name: name.value, http: kind.selectedIndex === 1, command: command.value,
               args: args.value, env: env.value, cwd: cwd.value, url: url.value,
               headers: headers.value };
    }
    function showTrial(aText, aFailed) {
      out.textContent = aText;
      out.className = aFailed ? 'out failed' : 'out';
    }
    tryButton.onclick = function () {
      if (mcpTrial) return;  // one at a time: the button waits for its answer
      if (!send('mcpTry', fields())) return;
      mcpTrial = { request: nextId, done: function (m) {
        tryButton.disabled = false;
        tryButton.textContent = '연결 시험';
        if (!m.ok) return showTrial(m.text, true);
        var lines = [(m.server ? '"' + m.server + '"에 연결했습니다. ' : '연결했습니다. ') + '도구 ' + m.tools.length + '개' + (m.tools.length ? ':' : '')];
        m.tools.forEach(function (t) {
          lines.push('• ' + t.name + (t.title && t.title !== t.name ? ' — ' + t.title : '') + (t.readOnly ? ' (읽기 전용)' : ''));
        });
        showTrial(lines.join('\n'), false);
      } };
      tryButton.disabled = true;
      tryButton.textContent = '시험 중…';
      showTrial('서버를 시작하는 중입니다…', false);
    };
    var add = modalButtons(modal.box);
    add('확인', 'btnOK', function () {
      if (!mcpEditing || mcpEditing.request !== null) return;  // its answer is on its way
      var f = fields();
      f.original = aServer ? aServer.name : '';
      if (!send('mcpSave', f)) return;
      mcpEditing.request = nextId;
      mcpEditing.name = name.value.trim();
    });
    add('취소', 'btnCancel', cancel);
    name.focus();
  }

  handlers.mcpTried = function (m) {
    if (!mcpTrial || mcpTrial.request !== m.request) return;
    var done = mcpTrial.done;
    mcpTrial = null;
    done(m);
  };

  // A trial the engine refused (a field it cannot read, another trial running) says why where
  // its result would have gone.
  var baseError = handlers.error;
  handlers.error = function (m) {
    if (mcpTrial && mcpTrial.request === m.id) {
      var done = mcpTrial.done;
      mcpTrial = null;
      return done({ ok: false, text: m.text });
    }
    if (mcpPasting && mcpPasting.request === m.id) {
      mcpPasting.request = null;
      return mcpPasting.show({ servers: [], problems: m.text, added: [], ok: false, text: '' });
    }
    baseError(m);
  };

  // Servers copied from another MCP client's settings: read by the engine, shown, then added.
  function pasteMcpServers() {
    if (mcpPasting) return;
    function cancel() {
      closeDialog('mcp-paste');
      mcpPasting = null;
    }
    var modal = openModalBox('mcp-paste', 'MCP 서버 붙여넣기', 'served-mcp-paste', cancel);
    modal.body.appendChild(hintLine('다른 프로그램이 보여 주는 "mcpServers" 설정을 그대로 붙여 넣으세요. 이미 있는 이름은 바꾸지 않습니다.'));
    var text = element('textarea', 'edPaste');
    text.spellcheck = false;
    text.setAttribute('aria-label', '붙여 넣을 mcpServers JSON');
    text.placeholder = '{"mcpServers": {"이름": {"command": "npx", "args": ["-y", "…"]}}}';
    modal.body.appendChild(text);
    var out = element('div', 'lbPaste');
    out.className = 'out';
    out.setAttribute('aria-live', 'polite');
    modal.body.appendChild(out);
    var add = modalButtons(modal.box);
    add('읽기', 'btnRead', function () { ask(false); });
    var addButton = add('추가', 'btnAddPasted', function () { ask(true); });
    addButton.disabled = true;
    add('닫기', 'btnCancel', cancel);
    var readText = null;  // what the servers shown were read from
    function ask(aAdd) {
      if (!mcpPasting || mcpPasting.request !== null) return;
      if (aAdd && readText !== text.value) aAdd = false;  // add only what was shown
      if (!send('mcpPaste', { text: text.value, add: aAdd })) return;
      mcpPasting.request = nextId;
      mcpPasting.read = text.value;
    }
    text.addEventListener('input', function () { addButton.disabled = true; });
    mcpPasting = { request: null, read: null, show: function (m) {
      out.textContent = '';
      var fresh = 0;
      (m.servers || []).forEach(function (s) {
        var line = element('div', null, (m.added && m.added.indexOf(s.name) >= 0 ? '✓ 추가함: ' : '• ') +
          s.name + ' (' + (s.http ? 'HTTP' : 'stdio') + ') — ' + s.detail.split('\n')[0] +
          (s.exists && !(m.added && m.added.indexOf(s.name) >= 0) ? '  · 같은 이름이 이미 있어 추가하지 않습니다' : ''));
        if (s.exists && !(m.added && m.added.indexOf(s.name) >= 0)) line.className = 'taken';
        else if (!m.added || !m.added.length) fresh++;
        out.appendChild(line);
      });
      if (m.problems) {
        var p = element('div', null, m.problems);
        p.className = 'failed';
        out.appendChild(p);
      }
      if (m.text) {
        var t = element('div', null, m.text);
        t.className = 'failed';
        out.appendChild(t);
      }
      readText = fresh ? mcpPasting.read : null;
      addButton.disabled = !fresh;
    } };
    text.focus();
  }

  handlers.mcpPasted = function (m) {
    if (!mcpPasting || mcpPasting.request !== m.request) return;
    mcpPasting.request = null;
    mcpPasting.show(m);
  };
